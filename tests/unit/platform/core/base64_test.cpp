#include "platform/core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace otter::platform {
namespace {

std::string encode(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return base64(bytes);
}

TEST(Base64, TheStandardTestVectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(encode(plain), encoded) << plain;
}

TEST(Base64, HighBytesUseTheStandardAlphabet) {
  const std::vector<std::uint8_t> bytes{0xfb, 0xff, 0xbf, 0x00};
  EXPECT_EQ(base64(bytes), "+/+/AA==");
}

}  // namespace
}  // namespace otter::platform
