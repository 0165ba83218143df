#include "vision/scan_video.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/vision/test_doubles.h"

namespace otter::vision {
namespace {

using testing::CollectingEvents;
using testing::FailCalled;
using testing::lineWithSymbolBoxes;
using testing::ScriptedAsset;
using testing::ScriptedRecognizer;
using testing::VideoScript;

TEST(OutputSize, DownscalesOnlyWiderVideos) {
  const auto scaled = outputSizeFor({2560, 1440}, 1280);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->width, 1280);
  EXPECT_EQ(scaled->height, 720);
  EXPECT_FALSE(outputSizeFor({2560, 1440}, 0));
  EXPECT_FALSE(outputSizeFor({1280, 720}, 1280));
  EXPECT_FALSE(outputSizeFor({640, 480}, 1920));
  // Heights round halves away from zero: 1000 x 333 at 500 wide is 166.5 -> 167.
  EXPECT_EQ(outputSizeFor({1000, 333}, 500)->height, 167);
  EXPECT_EQ(outputSizeFor({1001, 1001}, 3)->height, 3);
}

TEST(SampleClock, FirstFrameAtOrAfterEachMultiple) {
  SampleClock clock(0.5);
  EXPECT_TRUE(clock.due(0));
  clock.sampled(0);
  EXPECT_FALSE(clock.due(0.4));
  EXPECT_FALSE(clock.due(0.499998));
  EXPECT_TRUE(clock.due(0.4999995)) << "within a microsecond of the multiple";
  clock.sampled(0.4999995);
  EXPECT_DOUBLE_EQ(clock.nextTime(), 0.5);
  EXPECT_TRUE(clock.due(0.52));
  clock.sampled(0.52);
  EXPECT_DOUBLE_EQ(clock.nextTime(), 1.0);
  // A gap never causes several samples at once.
  clock.sampled(7.3);
  EXPECT_DOUBLE_EQ(clock.nextTime(), 7.5);
}

class ScanVideoTest : public ::testing::Test {
 protected:
  ScanVideoTest()
      : tables_{detect::buildPatterns(), detect::DataDetector(),
                detect::buildKeywordPatterns(std::span<const std::string>())},
        wordRegex_(buildWordRegex()) {
    recognizer_.observations = {lineWithSymbolBoxes(u"kim@example.com", {0, 0.5, 1, 0.1})};
  }

  // Frames at 30 per second for `seconds`, all of the grey value given by `grey(t)`.
  template <typename Grey>
  void frames(double seconds, Grey grey) {
    for (int i = 0; i < static_cast<int>(seconds * 30); ++i)
      script_.frames.push_back({i / 30.0, static_cast<std::uint8_t>(grey(i / 30.0))});
  }

  // Runs the scan; returns the failure message, or empty when it finished.
  std::string scan(Options options = {}) {
    try {
      scanVideo({recognizer_, tables_, *wordRegex_, events_}, options,
                std::make_unique<ScriptedAsset>(script_));
    } catch (const FailCalled& failure) {
      return failure.what();
    }
    return "";
  }

  std::vector<Event> framesOut() const {
    std::vector<Event> out;
    for (const auto& event : events_.events)
      if (event["event"] == "frame") out.push_back(event);
    return out;
  }

  detect::Tables tables_;
  std::unique_ptr<icu::RegexPattern> wordRegex_;
  ScriptedRecognizer recognizer_;
  CollectingEvents events_;
  VideoScript script_;
};

TEST_F(ScanVideoTest, StillPictureIsAnalysedOnce) {
  frames(3, [](double) { return 200; });
  ASSERT_EQ(scan(), "");
  const auto& events = events_.events;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), (Event{{"event", "start"}, {"duration", 10.0}}));
  const auto sampled = framesOut();
  ASSERT_EQ(sampled.size(), 6u);  // 0, 0.5, ... 2.5
  EXPECT_EQ(script_.conversions, 6) << "frames between samples must not be converted";
  for (std::size_t i = 0; i < sampled.size(); ++i) {
    EXPECT_EQ(sampled[i]["same"], i != 0);
    EXPECT_EQ(sampled[i]["t"], roundToMillis(i * 15 / 30.0));
    EXPECT_EQ(sampled[i]["sensitive"], sampled[0]["sensitive"]);
    EXPECT_EQ(sampled[i]["lines"], sampled[0]["lines"]);
    EXPECT_EQ(sampled[i]["width"], 64);
    EXPECT_EQ(sampled[i]["height"], 36);
  }
  EXPECT_EQ(sampled[0]["sensitive"][0]["kind"], "email");
  const Event& done = events.back();
  EXPECT_EQ(done["event"], "done");
  EXPECT_EQ(done["duration"], 10.0);
  EXPECT_EQ(done["frames"], 6);
  EXPECT_EQ(done["analyzed"], 1);
  EXPECT_TRUE(done["ms"].is_number_integer());
  EXPECT_EQ(recognizer_.calls, 1);
}

TEST_F(ScanVideoTest, SlowDriftIsComparedWithTheLastAnalysedFrame) {
  // Every half second the picture brightens by 4: each step is "same" as the previous sample,
  // but the second step is 8 away from the last analysed one.
  frames(2.5, [](double t) { return 100 + 4 * static_cast<int>(t * 2 + 1e-9); });
  ASSERT_EQ(scan(), "");
  const auto sampled = framesOut();
  ASSERT_EQ(sampled.size(), 5u);
  std::vector<bool> same;
  for (const auto& frame : sampled) same.push_back(frame["same"]);
  EXPECT_EQ(same, (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(events_.events.back()["analyzed"], 3);
}

TEST_F(ScanVideoTest, SensitiveOnlyLeavesOutLines) {
  frames(1, [](double) { return 50; });
  Options options;
  options.sensitiveOnly = true;
  ASSERT_EQ(scan(options), "");
  for (const auto& frame : framesOut()) {
    EXPECT_FALSE(frame.contains("lines"));
    EXPECT_EQ(frame["sensitive"].size(), 1u);
  }
}

TEST_F(ScanVideoTest, IntervalLongerThanTheVideoSamplesOnlyTheFirstFrame) {
  frames(2, [](double t) { return t < 1 ? 0 : 255; });
  Options options;
  options.interval = 60;
  ASSERT_EQ(scan(options), "");
  EXPECT_EQ(framesOut().size(), 1u);
  EXPECT_EQ(events_.events.back()["frames"], 1);
}

TEST_F(ScanVideoTest, FramesWithoutPixelsAreSkippedAndTheNextFrameTakesTheSample) {
  script_.frames = {{0.0, 10, false}, {0.04, 10}, {0.5, 10, false}, {0.54, 10}};
  ASSERT_EQ(scan(), "");
  const auto sampled = framesOut();
  ASSERT_EQ(sampled.size(), 2u);
  EXPECT_EQ(sampled[0]["t"], 0.04);
  EXPECT_EQ(sampled[1]["t"], 0.54);
}

TEST_F(ScanVideoTest, TimesAreRoundedToMilliseconds) {
  script_.frames = {{1.23456, 10}};
  ASSERT_EQ(scan(), "");
  EXPECT_EQ(framesOut().at(0)["t"], 1.235);
}

TEST_F(ScanVideoTest, DownscalingIsAskedOfTheReader) {
  script_.naturalSize = platform::VideoSize{2560, 1440};
  script_.frames = {{0, 10}};
  Options options;
  options.maxWidth = 1280;
  ASSERT_EQ(scan(options), "");
  ASSERT_TRUE(script_.requestedSize);
  EXPECT_EQ(script_.requestedSize->width, 1280);
  EXPECT_EQ(script_.requestedSize->height, 720);
  EXPECT_EQ(framesOut().at(0)["width"], 1280);
  EXPECT_EQ(recognizer_.lastWidth, 1280);
}

TEST_F(ScanVideoTest, UnknownSizeOrDurationIsNotAnError) {
  script_.naturalSize.reset();
  script_.duration.reset();
  script_.frames = {{0, 10}};
  ASSERT_EQ(scan(), "");
  EXPECT_FALSE(script_.requestedSize);
  EXPECT_EQ(events_.events.front()["duration"], 0.0);
}

TEST_F(ScanVideoTest, ReadFailureAfterSomeFrames) {
  frames(1, [](double) { return 10; });
  script_.failureAtEnd = "Invalid data found when processing input";
  EXPECT_EQ(scan(), "read failed: Invalid data found when processing input");
  const auto& events = events_.events;
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(framesOut().size(), 2u);
  EXPECT_EQ(events.back()["event"], "error");
  for (const auto& event : events) EXPECT_NE(event["event"], "done");
}

TEST_F(ScanVideoTest, OpeningFailuresInOrder) {
  try {
    scanVideo({recognizer_, tables_, *wordRegex_, events_}, Options{}, nullptr);
    FAIL();
  } catch (const FailCalled& failure) {
    EXPECT_STREQ(failure.what(), "no video track");
  }
  script_.readerOpens = false;
  EXPECT_EQ(scan(), "cannot open video");
  script_.readerOpens = true;
  script_.startError = "";
  EXPECT_EQ(scan(), "cannot read video: ");
  script_.startError = "no memory";
  EXPECT_EQ(scan(), "cannot read video: no memory");
  for (const auto& event : events_.events) EXPECT_EQ(event["event"], "error");
}

TEST_F(ScanVideoTest, FramesBeyondThePictureLimitAreRefusedBeforeADecoderIsOpened) {
  frames(1, [](double) { return 0; });
  for (const auto& [width, height] :
       {std::pair{30000, 30000}, {16385, 16}, {16, 16385}, {10001, 10000}}) {
    events_.events.clear();
    script_.readersMade = 0;
    script_.naturalSize = platform::VideoSize{width, height};
    EXPECT_EQ(scan(), "cannot open video") << width << " x " << height;
    EXPECT_EQ(script_.readersMade, 0);
    EXPECT_EQ(events_.events.size(), 1u);  // the error alone
  }
}

TEST_F(ScanVideoTest, FramesAtThePictureLimitAreRead) {
  for (const auto& [width, height] : {std::pair{16384, 16}, {16, 16384}, {10000, 10000}}) {
    events_.events.clear();
    script_.naturalSize = platform::VideoSize{width, height};
    EXPECT_EQ(scan(), "") << width << " x " << height;
    EXPECT_EQ(events_.events.back()["event"], "done");
  }
}

TEST_F(ScanVideoTest, RecogniserErrorMidVideo) {
  frames(2, [](double t) { return t < 1 ? 0 : 255; });
  recognizer_.error = "broken";
  EXPECT_EQ(scan(), "vision: broken");
}

}  // namespace
}  // namespace otter::vision
