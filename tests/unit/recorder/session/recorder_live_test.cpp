#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "recorder/live/stream_messages.h"
#include "recorder/session/recorder.h"
#include "recorder_doubles.h"

namespace otter::recorder {
namespace {

using testing::RecorderHarness;
constexpr auto kComplete = platform::CaptureFrameStatus::complete;
constexpr auto kIdle = platform::CaptureFrameStatus::idle;

Options liveOptions() {
  Options options = Options::withMainDisplay(1);
  options.live = true;
  return options;
}

// "c" for a configuration, "K" for a key frame, "f" for another frame; and the frames' times.
std::string kinds(const std::vector<std::vector<std::uint8_t>>& messages) {
  std::string out;
  for (const auto& m : messages) out += m[4] == 0 ? 'c' : (m[5] ? 'K' : 'f');
  return out;
}

std::vector<double> times(const std::vector<std::vector<std::uint8_t>>& messages) {
  std::vector<double> out;
  for (const auto& m : messages) {
    if (m[4] != 1) continue;
    double t = 0;
    std::memcpy(&t, m.data() + 6, 8);
    out.push_back(t);
  }
  return out;
}

TEST(RecorderLiveTest, TheFilesEncoderFeedsTheStreamTimedFromTheFirstFrame) {
  RecorderHarness run(liveOptions());
  ASSERT_TRUE(run.startCapturing());
  EXPECT_TRUE(run.writer->settings.encodedFrames) << "one encode for the file and the stream";
  run.stream->deliver(6'000'000'000, kComplete);
  run.stream->deliver(6'016'000'000, kIdle);  // nothing changed: nothing encoded
  run.stream->deliver(6'250'000'000, kComplete);
  run.stream->deliver(6'500'000'000, kComplete);
  run.clock = 7'000'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  EXPECT_EQ(run.lastEvent("finished")->at("frames"), 3);

  const auto messages = run.liveMessages(4);
  EXPECT_EQ(kinds(messages), "cKff");
  EXPECT_EQ(times(messages), (std::vector<double>{0.0, 0.25, 0.5}));
  const auto configuration = nlohmann::json::parse(messages[0].begin() + 5, messages[0].end());
  EXPECT_EQ(configuration["codec"], "avc1.640028");
  EXPECT_EQ(configuration["width"], 1280);
  EXPECT_EQ(configuration["height"], 720);
}

TEST(RecorderLiveTest, ARunWithoutAFileGivesTheStreamAnEncoderOfItsOwn) {
  Options options = liveOptions();
  options.noFile = true;
  RecorderHarness run(options);
  ASSERT_TRUE(run.startCapturing());
  EXPECT_EQ(run.writer->path, "") << "no file";
  EXPECT_EQ(run.writer->settings.averageBitRate, liveBitRate(1280, 720));
  EXPECT_TRUE(run.writer->settings.encodedFrames);
  run.stream->deliver(6'000'000'000, kComplete);
  run.stream->deliver(6'100'000'000, kComplete);
  run.clock = 6'600'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.writer->sessionStart, 6'000'000'000);
  EXPECT_EQ(run.writer->finishTime(), 6'600'000'000) << "its frames are completed at the stop";
  const Event finished = *run.lastEvent("finished");
  EXPECT_EQ(finished["frames"], 0);
  EXPECT_DOUBLE_EQ(finished["duration"].get<double>(), 0.6);
  EXPECT_EQ(kinds(run.liveMessages(3)), "cKf");
  EXPECT_FALSE(std::filesystem::exists(run.outDir() / "events.json"));
}

TEST(RecorderLiveTest, AReaderThatIsNotThereEndsTheStreamButNotTheRecording) {
  RecorderHarness run(liveOptions());
  run.liveWritesFail = true;  // descriptor 3 not open, or closed by the parent
  ASSERT_TRUE(run.startCapturing());
  for (int i = 0; i < 5; ++i) run.stream->deliver(6'000'000'000 + i * 100'000'000, kComplete);
  run.clock = 7'000'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  EXPECT_EQ(run.lastEvent("finished")->at("frames"), 5);
  EXPECT_EQ(run.count("warning") + run.count("error"), 0) << "nothing is reported";
  EXPECT_EQ(run.writer->appendedTimes().size(), 5u);
  ASSERT_EQ(run.failedLiveWrites(1), 1);
  // The messages accepted before the failure was known are dropped on the write queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(run.failedLiveWrites(), 1) << "no write is tried after the first failure";
  EXPECT_EQ(run.writer->keyRequests, 0);
}

}  // namespace
}  // namespace otter::recorder
