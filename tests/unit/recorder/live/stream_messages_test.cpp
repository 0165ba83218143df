#include "recorder/live/stream_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace otter::recorder {
namespace {

// A High profile, level 4.0 record: version, profile, compatibility, level, then the rest.
const std::vector<std::uint8_t> kHighLevel40 = {0x01, 0x64, 0x00, 0x28, 0xff, 0xe1, 0x00};

TEST(StreamMessages, AFrameOfAThousandBytes) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const auto message = frameMessage(true, 1.25, data);
  ASSERT_EQ(message.size(), 1014u);
  EXPECT_EQ(std::vector<std::uint8_t>(message.begin(), message.begin() + 6),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x03, 0xF2, 1, 1}));
  // 1.25 is 0x3FF4000000000000, written least significant byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(message.begin() + 6, message.begin() + 14),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0xF4, 0x3F}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), message.begin() + 14));
  EXPECT_EQ(frameMessage(false, 0, {})[5], 0) << "the key flag";
}

TEST(StreamMessages, TheConfigurationCarriesExactlyItsFourKeys) {
  const auto message = configurationMessage(kHighLevel40, 1920, 1080);
  ASSERT_TRUE(message);
  const std::string json(message->begin() + 5, message->end());
  EXPECT_EQ((*message)[4], kConfigurationMessage);
  const std::uint32_t length = (std::uint32_t{(*message)[0]} << 24) |
                               (std::uint32_t{(*message)[1]} << 16) |
                               (std::uint32_t{(*message)[2]} << 8) | (*message)[3];
  EXPECT_EQ(length, json.size() + 1);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(json), (nlohmann::json{{"codec", "avc1.640028"},
                                                         {"width", 1920},
                                                         {"height", 1080},
                                                         {"description", "AWQAKP/hAA=="}}));
}

TEST(StreamMessages, ARecordOfThreeBytesOrFewerMakesNoConfiguration) {
  for (std::size_t size = 0; size <= 3; ++size) {
    const std::vector<std::uint8_t> record(kHighLevel40.begin(), kHighLevel40.begin() + size);
    EXPECT_FALSE(configurationMessage(record, 640, 480)) << size;
    EXPECT_FALSE(codecString(record)) << size;
  }
  EXPECT_EQ(codecString(std::vector<std::uint8_t>{1, 0x42, 0xc0, 0x1f}), "avc1.42c01f");
}

TEST(StreamMessages, BitRateFourBitsAPixelBetweenSixAndFortyMegabits) {
  struct Case {
    std::int64_t width, height, bitRate;
  };
  const Case cases[] = {{1920, 1080, 8'294'400},
                        {1280, 720, 6'000'000},
                        {3840, 2160, 33'177'600},
                        {5120, 2880, 40'000'000},
                        {2, 2, 6'000'000}};
  for (const Case& c : cases)
    EXPECT_EQ(liveBitRate(c.width, c.height), c.bitRate) << c.width << " x " << c.height;
}

}  // namespace
}  // namespace otter::recorder
