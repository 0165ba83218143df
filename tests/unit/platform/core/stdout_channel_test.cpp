#include "platform/core/stdout_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

TEST(Utf8Validation, AcceptsWellFormedAndRejectsMalformed) {
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii", "hello {}\n", true},
      {"korean", "\xEB\x85\xB9\xED\x99\x94", true},  // 녹화
      {"emoji", "\xF0\x9F\x98\x80", true},           // U+1F600
      {"max code point", "\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated at end", "ab\xE2\x82", false},
      {"bad continuation", "\xE2\x28\xA1", false},
      {"invalid lead byte", "\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(otter::platform::isValidUtf8(c.bytes), c.valid) << c.name;
  }
}

}  // namespace
