#include "recorder/session/recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "recorder_doubles.h"

namespace otter::recorder {
namespace {

using testing::RecorderHarness;
constexpr auto kComplete = platform::CaptureFrameStatus::complete;
constexpr auto kIdle = platform::CaptureFrameStatus::idle;

Options baseOptions() {
  return Options::withMainDisplay(1);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RecorderTest, PlainRunReportsAndWritesFramesFromTheFirstCompleteOne) {
  RecorderHarness run(baseOptions());
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.stream->startCount(), 0) << "capture waits for go";
  run.input("go\n");
  ASSERT_TRUE(run.waitForEvent("capturing"));

  run.stream->deliver(6'000'000'000, kIdle);  // before any picture: nothing
  run.stream->deliver(6'100'000'000, kComplete);
  run.stream->deliver(6'116'000'000, kIdle);
  run.stream->deliver(6'200'000'000, kComplete);
  EXPECT_EQ(run.recorder().frames(), 2);
  EXPECT_EQ(run.recorder().t0(), 6'100'000'000);
  EXPECT_EQ(run.count("started"), 1);
  const Event started = *run.lastEvent("started");
  EXPECT_EQ(started, (Event{{"event", "started"},
                            {"width", 1280},
                            {"height", 720},
                            {"displayWidth", 1280},
                            {"displayHeight", 720}}));

  run.clock = 9'100'000'000;
  run.input("stop");
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  const Event finished = *run.lastEvent("finished");
  EXPECT_DOUBLE_EQ(finished["duration"].get<double>(), 3.0);
  EXPECT_EQ(finished["frames"], 2);
  EXPECT_EQ(finished["width"], 1280);
  EXPECT_EQ(finished["height"], 720);
  EXPECT_EQ(finished["displayWidth"], 1280);
  EXPECT_EQ(finished["audio"], Event::object());
  EXPECT_TRUE(finished["camera"].is_null());
  EXPECT_EQ(finished["keyboardTracked"], true) << "the input monitor sees keys";
  EXPECT_EQ(finished.size(), 10u);

  EXPECT_EQ(run.writer->sessionStart, 6'100'000'000);
  EXPECT_EQ(run.writer->appendedTimes(), (std::vector<std::int64_t>{6'100'000'000, 6'200'000'000}));
  EXPECT_EQ(run.writer->finishTime(), 9'100'000'000) << "the video ends at the stop time";
  EXPECT_EQ(run.writer->path, (run.outDir() / "video.mp4").string());
  EXPECT_EQ(run.writer->settings.fps, 60);
  EXPECT_EQ(run.writer->settings.averageBitRate, 8'000'000);
  EXPECT_EQ(nlohmann::json::parse(readFile(run.outDir() / "events.json")).size(), 5u);
  EXPECT_EQ(run.stream->stopCount(), 1);

  const auto names = run.eventNames();
  EXPECT_EQ(names.front(), "prepared");
  EXPECT_EQ(names.back(), "finished");
}

TEST(RecorderTest, StreamIsConfiguredForTheWholeDisplayAtTheRequestedRate) {
  Options options = baseOptions();
  options.fps = 30;
  RecorderHarness run(options);
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.stream->filter.display, (platform::CaptureArea{0, 0, 1280, 720}));
  EXPECT_TRUE(run.stream->filter.excludedProcessIds.empty());
  EXPECT_EQ(run.stream->config.width, 1280);
  EXPECT_EQ(run.stream->config.height, 720);
  EXPECT_EQ(run.stream->config.frameIntervalValue, 1);
  EXPECT_EQ(run.stream->config.frameIntervalTimescale, 30);
  EXPECT_EQ(run.stream->config.queueDepth, 8);
  EXPECT_FALSE(run.stream->config.sourceRect);
}

TEST(RecorderTest, AreaRunCropsToTheAreaInDisplayPixels) {
  Options options = baseOptions();
  options.rect = Rect{100.5, 50, 300, 200};
  RecorderHarness run(options);
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  // Rounded out to whole points: 100 .. 401 wide, so the video is 300 (even) while the area is
  // 301 points.
  EXPECT_EQ(run.stream->config.sourceRect, (platform::CaptureArea{100, 50, 301, 200}));
  EXPECT_EQ(run.stream->config.width, 300);
  EXPECT_EQ(run.stream->config.height, 200);
  run.input("go");
  ASSERT_TRUE(run.waitForEvent("capturing"));
  run.stream->deliver(6'000'000'000, kComplete);
  const Event started = *run.lastEvent("started");
  EXPECT_EQ(started["displayWidth"], 301);
  EXPECT_EQ(started["width"], 300);
}

TEST(RecorderTest, ArmedRunDropsEverythingUntilRecThenStartsAtTheNextCompleteFrame) {
  Options options = baseOptions();
  options.armed = true;
  RecorderHarness run(options);
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  run.input("go");
  ASSERT_TRUE(run.waitForEvent("capturing"));
  EXPECT_EQ(run.stream->startCount(), 1);
  run.stream->deliver(6'000'000'000, kComplete);
  run.stream->deliver(6'100'000'000, kComplete);
  EXPECT_EQ(run.count("started"), 0);
  EXPECT_EQ(run.recorder().frames(), 0);
  EXPECT_EQ(run.stream->completeRequestCount(), 0);

  run.input("rec");
  ASSERT_TRUE(run.waitForEvent("capturing", 2));
  ASSERT_TRUE(run.waitForStartResult());
  run.stream->deliver(6'200'000'000, kComplete);
  run.stream->deliver(6'300'000'000, kComplete);
  EXPECT_EQ(run.recorder().t0(), 6'200'000'000);
  EXPECT_EQ(run.recorder().frames(), 2);
  EXPECT_EQ(run.count("started"), 1);
}

TEST(RecorderTest, ArmedRunOfAStillScreenStartsAtTheFirstFrameAfterRec) {
  Options options = baseOptions();
  options.armed = true;
  RecorderHarness run(options);
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);  // the screen as capture began, before rec
  run.stream->deliver(6'016'000'000, kIdle);

  run.clock = 7'000'000'000;
  run.input("rec");
  ASSERT_TRUE(run.waitForStartResult());
  EXPECT_EQ(run.stream->completeRequestCount(), 1) << "rec asks the stream for a whole picture";
  // Nothing changes on the screen from here on: the stream only has idle frames to give, but
  // the first grab after the request carries the picture.
  for (std::int64_t time = 7'010'000'000; time < 7'100'000'000; time += 16'000'000) {
    run.stream->deliver(time, kIdle);
  }
  EXPECT_EQ(run.recorder().t0(), 7'010'000'000);
  EXPECT_EQ(run.recorder().frames(), 1);
  EXPECT_EQ(run.count("started"), 1);

  run.clock = 9'010'000'000;
  run.input("stop");
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  const Event finished = *run.lastEvent("finished");
  EXPECT_EQ(finished["frames"], 1);
  EXPECT_DOUBLE_EQ(finished["duration"].get<double>(), 2.0) << "from the frame after rec to stop";
  EXPECT_EQ(run.writer->appendedTimes(), std::vector<std::int64_t>{7'010'000'000});
  EXPECT_EQ(run.count("started"), 1);
}

TEST(RecorderTest, GoAndRecInOneChunkBeforePreparedPassBothWaits) {
  Options options = baseOptions();
  options.armed = true;
  RecorderHarness run(options);
  run.input("gorec");
  run.startRun();
  ASSERT_TRUE(run.waitForStartResult());
  EXPECT_EQ(run.startResult()->outcome, StartResult::Outcome::recording);
  EXPECT_EQ(run.eventNames(), (std::vector<std::string>{"prepared", "capturing", "capturing"}));
}

TEST(RecorderTest, StopBeforeGoEndsWithTheNoVideoError) {
  RecorderHarness run(baseOptions());
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  run.input("");  // end of input
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{1});
  EXPECT_EQ(run.lastEvent("error"),
            (Event{{"event", "error"},
                   {"message", "녹화된 프레임이 없습니다. 화면 기록 권한을 확인하세요."}}));
  EXPECT_EQ(run.count("finished"), 0);
  EXPECT_FALSE(std::filesystem::exists(run.outDir() / "events.json"));
  EXPECT_FALSE(run.writer->finishTime()) << "nothing is finalised";
  // The run never starts capturing once stopped, even when "go" comes late.
  run.input("go");
  ASSERT_TRUE(run.waitForStartResult());
  EXPECT_EQ(run.startResult()->outcome, StartResult::Outcome::stopped);
  EXPECT_EQ(run.stream->startCount(), 0);
}

TEST(RecorderTest, NoFileRunStoppedBeforeAnyFrameFinishesWithZeroDuration) {
  Options options = baseOptions();
  options.noFile = true;
  options.camera = "default";
  RecorderHarness run(options);
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.count("warning"), 0) << "no camera is opened without files";
  run.input("go");
  ASSERT_TRUE(run.waitForEvent("capturing"));
  run.input("stop");
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  const Event finished = *run.lastEvent("finished");
  EXPECT_TRUE(finished["duration"].is_number_integer());
  EXPECT_EQ(finished["duration"], 0);
  EXPECT_EQ(finished["frames"], 0);
  EXPECT_EQ(finished["audio"], Event::object());
  EXPECT_TRUE(finished["camera"].is_null());
  EXPECT_TRUE(run.writer->path.empty()) << "no writer is made";
  EXPECT_TRUE(std::filesystem::is_empty(run.outDir()));
}

TEST(RecorderTest, NoFileRunWithFramesReportsTheDurationButNoFrames) {
  Options options = baseOptions();
  options.noFile = true;
  RecorderHarness run(options);
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);
  ASSERT_TRUE(run.waitForEvent("started"));
  run.clock = 7'500'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  const Event finished = *run.lastEvent("finished");
  EXPECT_DOUBLE_EQ(finished["duration"].get<double>(), 1.5);
  EXPECT_EQ(finished["frames"], 0);
}

TEST(RecorderTest, AStreamThatStopsByItselfEndsTheRunNormally) {
  RecorderHarness run(baseOptions());
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);
  run.stream->callbacks.stoppedWithError(platform::CaptureError{"the X server connection broke"});
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(
      run.lastEvent("warning"),
      (Event{{"event", "warning"}, {"message", "capture stopped: the X server connection broke"}}));
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  EXPECT_EQ(run.count("finished"), 1);
}

TEST(RecorderTest, RacingStopRequestsGiveExactlyOneTerminalEvent) {
  for (int round = 0; round < 20; ++round) {
    RecorderHarness run(baseOptions());
    ASSERT_TRUE(run.startCapturing());
    run.stream->deliver(6'000'000'000, kComplete);
    // "stop", the end of input and SIGTERM at once.
    run.input("stop");
    run.input("");
    run.requestStop();
    ASSERT_TRUE(run.waitForExit());
    run.joinTasks();
    EXPECT_EQ(run.exits(), std::vector<int>{0});
    EXPECT_EQ(run.count("finished") + run.count("error"), 1);
  }
}

TEST(RecorderTest, FramesAfterTheStopBarrierReachNoWriter) {
  RecorderHarness run(baseOptions());
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  // The fake stream is stopped now; push a frame straight through the callback as a late
  // delivery would.
  platform::VideoFrame late{std::make_shared<platform::Nv12Picture>(64, 36), 8'000'000'000};
  run.stream->queue->sync([&] { run.stream->callbacks.output(late, kComplete); });
  EXPECT_EQ(run.writer->appendedTimes().size(), 1u);
}

TEST(RecorderTest, FramesTheWriterHasNoRoomForAreLeftOutAndNotCounted) {
  RecorderHarness run(baseOptions());
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);
  run.writer->setReady(false);
  run.stream->deliver(6'100'000'000, kComplete);
  run.writer->setReady(true);
  run.stream->deliver(6'200'000'000, kComplete);
  EXPECT_EQ(run.recorder().frames(), 2);
  EXPECT_EQ(run.writer->appendedTimes(), (std::vector<std::int64_t>{6'000'000'000, 6'200'000'000}));
}

struct SaveFailureCase {
  std::optional<std::string> writerError;
  std::string message;
};

TEST(RecorderTest, AVideoThatCannotBeFinishedEndsWithTheSaveError) {
  for (const SaveFailureCase& c :
       {SaveFailureCase{"No space left on device", "비디오 저장 실패: No space left on device"},
        SaveFailureCase{std::nullopt, "비디오 저장 실패: unknown"}}) {
    RecorderHarness run(baseOptions());
    run.writer->finishStatus = {false, c.writerError};
    ASSERT_TRUE(run.startCapturing());
    run.stream->deliver(6'000'000'000, kComplete);
    run.requestStop();
    ASSERT_TRUE(run.waitForExit());
    EXPECT_EQ(run.exits(), std::vector<int>{1});
    EXPECT_EQ(run.lastEvent("error"), (Event{{"event", "error"}, {"message", c.message}}));
    EXPECT_EQ(run.count("finished"), 0);
    EXPECT_FALSE(std::filesystem::exists(run.outDir() / "events.json"));
  }
}

TEST(RecorderTest, StartFailuresEndTheRunWithTheirDescriptions) {
  struct Case {
    const char* name;
    std::function<void(Options&)> options;
    std::function<void(RecorderHarness&)> services;
    std::string description;
  };
  const auto none = [](auto&) {};
  const std::vector<Case> cases = {
      {"no window system", none, [](RecorderHarness& run) { run.setContentAvailable(false); },
       kScreenRecordingNotPermitted},
      {"unknown window", [](Options& o) { o.windowID = 999; }, none,
       "선택한 창을 찾지 못했습니다. 창이 닫혔을 수 있어요."},
      {"zero frame rate", [](Options& o) { o.fps = 0; }, none, kFrameRateUnsupported},
      {"negative frame rate", [](Options& o) { o.fps = -5; }, none, kFrameRateUnsupported},
      {"frame rate past 32 bits", [](Options& o) { o.fps = 1LL << 33; }, none,
       kFrameRateUnsupported},
      {"encoder refused", none,
       [](RecorderHarness& run) {
         run.writerError = platform::VideoFileWriterError{platform::kVideoEncoderUnavailable};
       },
       platform::kVideoEncoderUnavailable},
      {"live encoder refused",
       [](Options& o) {
         o.live = true;
         o.noFile = true;
       },
       [](RecorderHarness& run) {
         run.writerError = platform::VideoFileWriterError{platform::kVideoEncoderUnavailable, -22};
       },
       "라이브 인코더를 만들 수 없습니다 (-22)"},
      {"stream refused", none,
       [](RecorderHarness& run) {
         run.streamError = platform::CaptureError{"cannot open display :99"};
       },
       "cannot open display :99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = baseOptions();
    c.options(options);
    RecorderHarness run(options);
    c.services(run);
    run.startRun();
    ASSERT_TRUE(run.waitForStartResult());
    const StartResult result = *run.startResult();
    EXPECT_EQ(result.outcome, StartResult::Outcome::failed);
    EXPECT_EQ(result.error.description, c.description);
    EXPECT_EQ(run.count("prepared"), 0);
    EXPECT_EQ(run.stream->startCount(), 0);
  }
}

TEST(RecorderTest, AnOutputPathThatIsAFileFailsAndMissingParentsAreCreated) {
  RecorderHarness probe(baseOptions());
  std::filesystem::create_directories(probe.scratch());
  const auto file = probe.scratch() / "taken";
  std::ofstream(file) << "x";

  Options options = baseOptions();
  options.outDir = file.string();
  RecorderHarness blocked(options);
  blocked.startRun();
  ASSERT_TRUE(blocked.waitForStartResult());
  EXPECT_EQ(blocked.startResult()->outcome, StartResult::Outcome::failed);
  EXPECT_NE(blocked.startResult()->error.description.find(file.string()), std::string::npos);

  options.outDir = (probe.scratch() / "a" / "b" / "c").string();
  RecorderHarness nested(options);
  nested.startRun();
  ASSERT_TRUE(nested.waitForEvent("prepared"));
  EXPECT_TRUE(std::filesystem::is_directory(options.outDir));
}

TEST(RecorderTest, ACameraThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
  Options options = baseOptions();
  options.camera = "usb-Gone";
  RecorderHarness run(options);
  run.camera->failWith =
      platform::CameraError{platform::kCameraNotFound, platform::kCameraNotFoundText};
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.lastEvent("warning")->at("message"), platform::kCameraNotFoundText)
      << "the camera cannot be opened; the run goes on";
  EXPECT_EQ(run.camera->deviceID, "usb-Gone");
}

Options windowOptions() {
  Options options = baseOptions();
  options.windowID = 11;
  return options;
}

TEST(RecorderTest, WindowRunLeavesOtherApplicationsOutAndBringsTheOwnerForward) {
  RecorderHarness run(windowOptions());
  run.source().setBounds(11, platform::Rect{100, 100, 400, 300});
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.stream->filter.excludedProcessIds, std::vector<std::int32_t>{200});
  EXPECT_EQ(run.stream->config.sourceRect, (platform::CaptureArea{100, 100, 400, 300}));
  EXPECT_EQ(run.stream->config.width, 400);
  EXPECT_TRUE(run.source().activated().empty()) << "not before go";
  run.input("go");
  ASSERT_TRUE(run.waitForEvent("capturing"));
  EXPECT_EQ(run.source().activated(), std::vector<std::int32_t>{100});
  EXPECT_EQ(run.sleeps(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(350)});
}

TEST(RecorderTest, FollowerMovesTheCropWithTheWindowButNotOnAResize) {
  RecorderHarness run(windowOptions());
  run.source().setBounds(11, platform::Rect{100, 100, 400, 300});
  ASSERT_TRUE(run.startCapturing());

  // Resized only: nothing is sent.
  run.source().setBounds(11, platform::Rect{100, 100, 500, 350});
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(run.stream->updates().empty());

  run.source().setBounds(11, platform::Rect{200, 100, 500, 350});
  for (int i = 0; i < 50 && run.stream->updates().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(run.stream->updates().size(), 1u);
  const auto moved = run.stream->updates().front();
  EXPECT_EQ(moved.sourceRect, (platform::CaptureArea{200, 100, 400, 300}))
      << "the crop keeps its starting size";
  EXPECT_EQ(moved.width, 400);

  // Dragged past the right edge: the crop stops at the edge.
  run.source().setBounds(11, platform::Rect{1100, 100, 400, 300});
  for (int i = 0; i < 50 && run.stream->updates().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(run.stream->updates().size(), 2u);
  EXPECT_EQ(run.stream->updates().back().sourceRect, (platform::CaptureArea{880, 100, 400, 300}));

  // Closed: no more updates.
  run.source().setBounds(11, std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run.stream->updates().size(), 2u);
  EXPECT_GT(run.recorder().followTicks(), 5);
}

TEST(RecorderTest, ApplicationsStartedDuringAWindowRunAreLeftOutAtTheNextRefresh) {
  RecorderHarness run(windowOptions());
  run.source().setBounds(11, platform::Rect{100, 100, 400, 300});
  ASSERT_TRUE(run.startCapturing());
  run.source().addApplication({300, "Player", "Player"});
  for (int i = 0; i < 200 && run.stream->filters().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(run.stream->filters().size(), 1u) << "a refresh comes every 2 seconds";
  EXPECT_EQ(run.stream->filters().front().excludedProcessIds,
            (std::vector<std::int32_t>{200, 300}));
  EXPECT_EQ(run.stream->filters().front().display, (platform::CaptureArea{0, 0, 1280, 720}));
}

TEST(RecorderTest, DisplayAndAreaRunsHandTheLeftOutProcessToTheStream) {
  struct Case {
    const char* what;
    std::optional<Rect> rect;
    std::int32_t excludePid;
    bool screenLeavesOut;
    std::vector<std::int32_t> excluded;
    bool warned;
  };
  const Case cases[] = {
      {"display", std::nullopt, 200, true, {200}, false},
      {"area", Rect{100, 50, 300, 200}, 200, true, {200}, false},
      {"a process the content does not list", std::nullopt, 4242, true, {4242}, false},
      {"none", std::nullopt, 0, true, {}, false},
      {"a screen that cannot leave windows out", std::nullopt, 200, false, {200}, true},
      {"such a screen, nothing asked", std::nullopt, 0, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options options = baseOptions();
    options.rect = c.rect;
    options.excludePid = c.excludePid;
    RecorderHarness run(options);
    run.screenLeavesOutApplications = c.screenLeavesOut;
    run.startRun();
    ASSERT_TRUE(run.waitForEvent("prepared"));
    EXPECT_EQ(run.stream->filter.excludedProcessIds, c.excluded);
    if (c.warned) {
      EXPECT_EQ(run.lastEvent("warning"),
                (Event{{"event", "warning"}, {"message", kApplicationsNotLeftOut}}));
      EXPECT_EQ(run.eventNames().front(), "warning") << "warned before prepared";
    } else {
      EXPECT_EQ(run.count("warning"), 0);
    }
  }
}

TEST(RecorderTest, AWindowRunOnAScreenThatCannotLeaveWindowsOutIsNotWarned) {
  Options options = windowOptions();
  options.excludePid = 200;
  RecorderHarness run(options);
  run.screenLeavesOutApplications = false;
  run.source().setBounds(11, platform::Rect{100, 100, 400, 300});
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.count("warning"), 0) << "the window source shows the window alone";
}

TEST(RecorderTest, DisplayRunHasNoFollower) {
  RecorderHarness run(baseOptions());
  ASSERT_TRUE(run.startCapturing());
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(run.recorder().followTicks(), 0);
  EXPECT_TRUE(run.source().activated().empty());
}

TEST(RecorderTest, AVideoFileThatCanNoLongerBeWrittenIsReportedAtOnce) {
  RecorderHarness run(baseOptions());
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);
  ASSERT_TRUE(run.writer->settings.writeFailed);
  run.writer->settings.writeFailed("No space left on device");
  EXPECT_EQ(run.lastEvent("warning"),
            (Event{{"event", "warning"},
                   {"message", "파일을 쓸 수 없습니다: video.mp4 (No space left on device)"}}));
  EXPECT_EQ(run.count("finished") + run.count("error"), 0) << "the recording goes on";
}

}  // namespace
}  // namespace otter::recorder
