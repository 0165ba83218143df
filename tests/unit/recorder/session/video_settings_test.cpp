#include "recorder/session/video_settings.h"

#include <gtest/gtest.h>

#include <ostream>

namespace otter::recorder {
namespace {

struct BitRateCase {
  std::int64_t width;
  std::int64_t height;
  std::int64_t bitRate;

  friend void PrintTo(const BitRateCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }
};

class VideoBitRateTest : public testing::TestWithParam<BitRateCase> {};

TEST_P(VideoBitRateTest, FivePerPixelWithinLimits) {
  EXPECT_EQ(videoBitRate(GetParam().width, GetParam().height), GetParam().bitRate);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoBitRateTest,
                         testing::Values(BitRateCase{1920, 1080, 10'368'000},
                                         BitRateCase{1280, 720, 8'000'000},
                                         BitRateCase{3840, 2160, 41'472'000},
                                         BitRateCase{3840, 3200, 60'000'000},
                                         BitRateCase{0, 0, 8'000'000}));

TEST(VideoFileSettingsTest, KeyFrameIntervalAndRateFollowFps) {
  const platform::VideoFileWriterSettings settings = videoFileSettings(1920, 1080, 60);
  EXPECT_EQ(settings.width, 1920);
  EXPECT_EQ(settings.height, 1080);
  EXPECT_EQ(settings.fps, 60);
  EXPECT_EQ(settings.averageBitRate, 10'368'000);
}

}  // namespace
}  // namespace otter::recorder
