#include <gtest/gtest.h>

#include "recorder/session/recorder.h"
#include "recorder_doubles.h"

namespace otter::recorder {
namespace {

using testing::RecorderHarness;
constexpr auto kComplete = platform::CaptureFrameStatus::complete;

Options audioOptions() {
  Options options = Options::withMainDisplay(1);
  options.systemAudio = true;
  options.mic = true;
  return options;
}

TEST(RecorderAudioTest, TracksStartWithTheirFirstBufferAndReportOffsetsFromTheFirstFrame) {
  RecorderHarness run(audioOptions());
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.systemCapture->startCount(), 0) << "sound waits for go like the picture";
  EXPECT_FALSE(run.micCapture->device) << "the default microphone";
  run.input("go");
  ASSERT_TRUE(run.waitForEvent("capturing"));
  EXPECT_EQ(run.systemCapture->startCount(), 1);
  EXPECT_EQ(run.micCapture->startCount(), 1);

  // Audio before the first frame is kept in a run that is not armed: a negative offset.
  run.systemCapture->deliver(5'900'000'000);
  run.stream->deliver(6'000'000'000, kComplete);
  run.micCapture->deliver(6'250'000'000);
  run.systemCapture->deliver(5'910'000'000);
  run.clock = 8'000'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  const Event audio = (*run.lastEvent("finished"))["audio"];
  EXPECT_EQ(audio["system"]["file"], "system.m4a");
  EXPECT_DOUBLE_EQ(audio["system"]["offset"].get<double>(), -0.1);
  EXPECT_EQ(audio["mic"]["file"], "mic.m4a");
  EXPECT_DOUBLE_EQ(audio["mic"]["offset"].get<double>(), 0.25);
  EXPECT_EQ(run.audioTracks->appendedTo("system.m4a"),
            (std::vector<std::int64_t>{5'900'000'000, 5'910'000'000}));
  EXPECT_EQ(run.audioTracks->finishes["system.m4a"], 1);
  EXPECT_EQ(run.audioTracks->finishes["mic.m4a"], 1);
  EXPECT_EQ(run.count("level"), 0) << "levels only while monitoring";
}

// A full disk that spoils the video does not abandon the sound already recorded.
TEST(RecorderAudioTest, AVideoThatCannotBeFinishedStillFinishesTheSoundTracks) {
  RecorderHarness run(audioOptions());
  run.writer->finishStatus = {false, std::string("No space left on device")};
  ASSERT_TRUE(run.startCapturing());
  run.systemCapture->deliver(6'010'000'000);
  run.stream->deliver(6'000'000'000, kComplete);
  run.micCapture->deliver(6'020'000'000);
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{1});
  EXPECT_EQ(run.lastEvent("error"),
            (Event{{"event", "error"}, {"message", "비디오 저장 실패: No space left on device"}}));
  EXPECT_EQ(run.audioTracks->finishes["system.m4a"], 1);
  EXPECT_EQ(run.audioTracks->finishes["mic.m4a"], 1);
}

TEST(RecorderAudioTest, ArmedRunWritesNoAudioBeforeItsFirstFrameButMonitorsTheMicrophone) {
  Options options = audioOptions();
  options.armed = true;
  options.monitor = true;
  options.micDevice = "alsa_input.usb-mic";
  RecorderHarness run(options);
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.micCapture->device, "alsa_input.usb-mic");
  run.input("go");
  ASSERT_TRUE(run.waitForEvent("capturing"));
  run.micCapture->deliver(6'000'000'000, 0.1f);
  run.systemCapture->deliver(6'000'000'000);
  EXPECT_EQ(run.count("level"), 1) << "levels flow while waiting for rec";
  EXPECT_EQ(run.lastEvent("level"), (Event{{"event", "level"}, {"mic", 0.75}}));

  run.input("rec");
  ASSERT_TRUE(run.waitForStartResult());
  run.micCapture->deliver(6'100'000'000);  // after rec, before the first frame: dropped
  run.stream->deliver(6'200'000'000, kComplete);
  run.micCapture->deliver(6'150'000'000);  // older than the first frame: dropped
  run.micCapture->deliver(6'200'000'000);  // at the first frame: kept
  run.systemCapture->deliver(6'300'000'000);
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  EXPECT_EQ(run.audioTracks->appendedTo("mic.m4a"), std::vector<std::int64_t>{6'200'000'000});
  EXPECT_EQ(run.audioTracks->appendedTo("system.m4a"), std::vector<std::int64_t>{6'300'000'000});
  const Event audio = (*run.lastEvent("finished"))["audio"];
  EXPECT_DOUBLE_EQ(audio["mic"]["offset"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(audio["system"]["offset"].get<double>(), 0.1);
}

TEST(RecorderAudioTest, MonitoringWithoutAMicrophoneReportsNoLevels) {
  Options options = Options::withMainDisplay(1);
  options.systemAudio = true;
  options.monitor = true;
  RecorderHarness run(options);
  ASSERT_TRUE(run.startCapturing());
  run.systemCapture->deliver(6'000'000'000, 0.5f);
  EXPECT_EQ(run.count("level"), 0);
  EXPECT_EQ(run.micCapture->startCount(), 0) << "no microphone was asked for";
}

TEST(RecorderAudioTest, ASoundSourceThatCannotBeOpenedFailsTheStart) {
  for (bool system : {true, false}) {
    RecorderHarness run(audioOptions());
    (system ? run.systemCaptureError : run.micCaptureError) = platform::AudioCaptureError{
        system ? "PulseAudio: Connection refused" : "unknown microphone: usb-mic"};
    run.startRun();
    ASSERT_TRUE(run.waitForStartResult());
    EXPECT_EQ(run.startResult()->outcome, StartResult::Outcome::failed);
    EXPECT_EQ(run.startResult()->error.description,
              system ? "PulseAudio: Connection refused" : "unknown microphone: usb-mic");
    EXPECT_EQ(run.count("prepared"), 0);
    EXPECT_TRUE(run.writer->path.empty()) << "no video file is begun";
  }
}

TEST(RecorderAudioTest, ATrackThatCannotBeWrittenIsLeftOutOfTheReport) {
  Options options = Options::withMainDisplay(1);
  options.systemAudio = true;
  RecorderHarness run(options);
  run.audioTracks->failWith = platform::AudioTrackError{platform::AudioTrackError::Stage::start,
                                                        std::optional<std::string>("disk full")};
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);
  run.systemCapture->deliver(6'010'000'000);
  run.systemCapture->deliver(6'020'000'000);
  EXPECT_EQ(run.count("warning"), 1);
  EXPECT_EQ((*run.lastEvent("warning"))["message"], "audio writer (48000Hz, 2ch): disk full");
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  EXPECT_EQ((*run.lastEvent("finished"))["audio"], Event::object());
}

TEST(RecorderAudioTest, ASourceThatGoesAwayLeavesTheRunRunning) {
  RecorderHarness run(audioOptions());
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);
  run.micCapture->deliver(6'010'000'000);
  run.micCapture->callbacks.stopped(platform::AudioCaptureError{"source removed"});
  EXPECT_EQ((*run.lastEvent("warning"))["message"], "audio capture stopped: source removed");
  run.stream->deliver(6'100'000'000, kComplete);
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  EXPECT_EQ((*run.lastEvent("finished"))["frames"], 2);
  EXPECT_TRUE((*run.lastEvent("finished"))["audio"].contains("mic"));
}

TEST(RecorderAudioTest, NoFileRunMakesNoTracksButStillMonitors) {
  Options options = audioOptions();
  options.noFile = true;
  options.monitor = true;
  RecorderHarness run(options);
  ASSERT_TRUE(run.startCapturing());
  run.micCapture->deliver(6'000'000'000, 1.0f);
  EXPECT_EQ(run.lastEvent("level"), (Event{{"event", "level"}, {"mic", 1.0}}));
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  EXPECT_TRUE(run.audioTracks->appended.empty());
  EXPECT_EQ((*run.lastEvent("finished"))["audio"], Event::object());
}

}  // namespace
}  // namespace otter::recorder
