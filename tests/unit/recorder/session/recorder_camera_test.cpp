#include <gtest/gtest.h>

#include "recorder/session/recorder.h"
#include "recorder_doubles.h"

namespace otter::recorder {
namespace {

using otter::testing::flatPicture;
using testing::RecorderHarness;
constexpr auto kComplete = platform::CaptureFrameStatus::complete;

Options cameraOptions() {
  Options options = Options::withMainDisplay(1);
  options.camera = "default";
  return options;
}

// Waits until the recorder has opened the scripted camera.
bool cameraOpened(RecorderHarness& run) {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(run.camera->mutex);
      if (run.camera->queue) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RecorderCameraTest, TheScreenWaitsForTheCameraAndTheReportPlacesItAgainstTheVideo) {
  Options options = cameraOptions();
  options.monitor = true;
  RecorderHarness run(options);
  run.startRun();
  ASSERT_TRUE(cameraOpened(run));
  run.camera->deliver({flatPicture(1280, 720, 200), 5'400'000'000});
  run.camera->deliver({flatPicture(1280, 720, 200), 5'450'000'000});
  EXPECT_EQ(run.count("prepared"), 0) << "still warming up";
  run.camera->deliver({flatPicture(1280, 720, 200), 5'500'000'000});  // opens the gate
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_GE(run.count("preview"), 1) << "previews flow from the warm-up on";
  EXPECT_EQ(run.cameraWriter->path, (run.outDir() / "camera.mp4").string());
  run.input("go");
  ASSERT_TRUE(run.waitForEvent("capturing"));
  run.stream->deliver(6'000'000'000, kComplete);
  run.camera->deliver({flatPicture(1280, 720, 200), 6'100'000'000});
  run.clock = 7'000'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.exits(), std::vector<int>{0});
  EXPECT_EQ(run.lastEvent("finished")->at("camera"),
            (Event{{"file", "camera.mp4"}, {"offset", -0.5}, {"width", 1280}, {"height", 720}}));
  EXPECT_EQ(run.cameraWriter->appendedTimes(),
            (std::vector<std::int64_t>{5'500'000'000, 6'100'000'000}));
  EXPECT_TRUE(run.cameraWriter->finishTime()) << "the camera file is closed";
  EXPECT_EQ(run.count("warning"), 0);
}

TEST(RecorderCameraTest, ASilentCameraLetsTheRunStartAfterItsWarning) {
  RecorderHarness run(cameraOptions());
  run.startRun();
  ASSERT_TRUE(run.waitForEvent("prepared"));
  EXPECT_EQ(run.lastEvent("warning")->at("message"), kCameraSilent);
  run.input("go");
  ASSERT_TRUE(run.waitForEvent("capturing"));
  run.stream->deliver(6'000'000'000, kComplete);
  run.clock = 7'000'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_TRUE(run.lastEvent("finished")->at("camera").is_null()) << "no camera frame: no file";
}

TEST(RecorderCameraTest, ARunWithoutFilesOpensNoCamera) {
  Options options = cameraOptions();
  options.noFile = true;
  RecorderHarness run(options);
  ASSERT_TRUE(run.startCapturing());
  EXPECT_EQ(run.camera->opens, 0);
}

}  // namespace
}  // namespace otter::recorder
