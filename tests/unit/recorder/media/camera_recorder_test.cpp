#include "recorder/media/camera_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/core/base64.h"
#include "tests/support/scripted_camera.h"

namespace otter::recorder {
namespace {

using namespace std::chrono_literals;
using otter::testing::flatPicture;
using otter::testing::ScriptedCameraLog;

struct CameraFileLog {
  std::mutex mutex;
  std::vector<platform::VideoFileWriterSettings> created;
  std::optional<std::int64_t> sessionStart;
  std::vector<std::int64_t> appended;
  std::vector<std::pair<int, int>> sizes;
  std::optional<std::int64_t> finishedAt;
  std::optional<std::string> createError;
  platform::VideoFileWriterStatus finishStatus{true, std::nullopt};
};

class FakeCameraFile : public platform::VideoFileWriter {
 public:
  explicit FakeCameraFile(CameraFileLog& log) : log_(log) {}
  void startSession(std::int64_t time) override { log_.sessionStart = time; }
  bool isReadyForMoreMediaData() const override { return true; }
  bool append(platform::VideoFrame frame) override {
    log_.appended.push_back(frame.presentationTime);
    log_.sizes.emplace_back(frame.picture->width(), frame.picture->height());
    return true;
  }
  void requestKeyFrame() override {}
  platform::VideoFileWriterStatus finishWriting(std::int64_t end) override {
    log_.finishedAt = end;
    return log_.finishStatus;
  }

 private:
  CameraFileLog& log_;
};

constexpr std::int64_t kSecond = 1'000'000'000;

struct Harness {
  std::shared_ptr<ScriptedCameraLog> camera = std::make_shared<ScriptedCameraLog>();
  CameraFileLog file;
  std::atomic<double> clock{100.0};
  std::mutex eventsLock;
  std::vector<Event> events;
  std::optional<std::chrono::milliseconds> timerDelay;
  std::function<void()> timer;
  std::unique_ptr<CameraRecorder> recorder;

  Harness() {
    CameraServices services;
    services.openCamera = otter::testing::scriptedCameraOpener(camera);
    services.createWriter = [this](const std::string&, const platform::VideoFileWriterSettings& s)
        -> std::variant<std::unique_ptr<platform::VideoFileWriter>,
                        platform::VideoFileWriterError> {
      file.created.push_back(s);
      if (file.createError) return platform::VideoFileWriterError{*file.createError};
      return std::make_unique<FakeCameraFile>(file);
    };
    services.now = [this] { return clock.load(); };
    services.emit = [this](const Event& e) {
      std::lock_guard lock(eventsLock);
      events.push_back(e);
    };
    services.runAfter = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      timerDelay = delay;
      timer = std::move(work);
    };
    recorder = std::make_unique<CameraRecorder>("/nonexistent/camera.mp4", services);
  }

  // A frame of one brightness at host time `seconds` (also the clock's reading then).
  void frame(double seconds, std::uint8_t luma, int width = 1280, int height = 720) {
    clock = seconds;
    camera->deliver(
        {flatPicture(width, height, luma), static_cast<std::int64_t>(seconds * kSecond)});
  }
  bool ready() { return recorder->isReady(); }
  std::vector<std::string> warnings() {
    std::lock_guard lock(eventsLock);
    std::vector<std::string> out;
    for (const Event& e : events)
      if (e["event"] == "warning") out.push_back(e["message"]);
    return out;
  }
};

TEST(CameraRecorder, ThreeLitFramesOpenTheGateAndTheThirdStartsTheFile) {
  Harness h;
  ASSERT_FALSE(h.recorder->start("default"));
  EXPECT_EQ(h.camera->deviceID, "default");
  h.frame(1.0, 200);
  h.frame(1.033, 200);
  EXPECT_FALSE(h.ready());
  h.frame(1.066, 200);
  EXPECT_TRUE(h.ready());
  h.frame(1.1, 200);
  h.recorder->finish();
  EXPECT_EQ(h.file.sessionStart, static_cast<std::int64_t>(1.066 * kSecond));
  EXPECT_EQ(h.file.appended.size(), 2u);
  EXPECT_EQ(h.recorder->firstPTS(), static_cast<std::int64_t>(1.066 * kSecond));
  EXPECT_EQ(h.recorder->width(), 1280);
  EXPECT_EQ(h.recorder->height(), 720);
  EXPECT_TRUE(h.camera->stopped);
}

TEST(CameraRecorder, ADarkFrameResetsTheCountAndTwentyEightIsDark) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> lumas;
    bool ready;
  };
  const Case cases[] = {
      {"bright, bright, dark", {200, 200, 10}, false},
      {"bright, bright, dark, three bright", {200, 200, 10, 200, 200, 200}, true},
      {"28 is dark", {28, 28, 28}, false},
      {"29 is lit", {29, 29, 29}, true},
  };
  for (const Case& c : cases) {
    Harness h;
    ASSERT_FALSE(h.recorder->start("default"));
    double t = 5.0;
    for (std::uint8_t luma : c.lumas) h.frame(t += 0.033, luma);
    EXPECT_EQ(h.ready(), c.ready) << c.name;
    h.recorder->finish();
  }
}

TEST(CameraRecorder, AFrameWithoutAPictureCountsAsLit) {
  Harness h;
  ASSERT_FALSE(h.recorder->start("default"));
  for (int i = 0; i < 3; ++i) h.camera->deliver({nullptr, (10 + i) * kSecond});
  EXPECT_TRUE(h.ready());
  EXPECT_TRUE(h.file.created.empty()) << "no picture to size the file by";
  h.frame(13.0, 0);
  h.recorder->finish();
  EXPECT_EQ(h.file.sessionStart, 13 * kSecond);
}

TEST(CameraRecorder, DarkForMoreThanThreeSecondsOpensWithTheNextFrame) {
  Harness h;
  ASSERT_FALSE(h.recorder->start("default"));
  h.frame(10.0, 5);
  h.frame(11.0, 5);
  h.frame(13.0, 5);  // exactly 3 s: still waiting
  EXPECT_FALSE(h.ready());
  h.frame(13.01, 5);
  EXPECT_TRUE(h.ready());
  h.recorder->finish();
  EXPECT_EQ(h.file.appended, std::vector<std::int64_t>{static_cast<std::int64_t>(13.01 * kSecond)});
}

TEST(CameraRecorder, NoFramesAtAllOpenTheGateWithAWarningAtFourSeconds) {
  Harness h;
  ASSERT_FALSE(h.recorder->start("default"));
  ASSERT_TRUE(h.timer);
  EXPECT_EQ(h.timerDelay, 4000ms);
  EXPECT_FALSE(h.ready());
  h.timer();
  h.camera->queue->sync([] {});  // the timer's work runs on the camera's queue
  EXPECT_TRUE(h.ready());
  h.recorder->finish();
  EXPECT_EQ(h.warnings(), std::vector<std::string>{kCameraSilent});

  Harness early;  // the gate opened first: the timer does nothing
  ASSERT_FALSE(early.recorder->start("default"));
  for (double t : {1.0, 1.1, 1.2}) early.frame(t, 200);
  early.timer();
  early.camera->queue->sync([] {});
  early.recorder->finish();
  EXPECT_TRUE(early.warnings().empty());
}

TEST(CameraRecorder, FinishDuringTheWarmUpReleasesWaitersAndLeavesNoFile) {
  Harness h;
  ASSERT_FALSE(h.recorder->start("default"));
  h.frame(1.0, 200);
  h.frame(1.1, 200);
  auto waiter = std::async(std::launch::async, [&] { h.recorder->waitUntilReady(); });
  h.recorder->finish();
  EXPECT_EQ(waiter.wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(h.file.created.empty());
  EXPECT_FALSE(h.recorder->firstPTS());
  h.frame(1.2, 200);  // the camera is stopped: nothing more
  EXPECT_TRUE(h.file.appended.empty());
}

TEST(CameraRecorder, FramesOutOfOrderOrRepeatedAreDropped) {
  Harness h;
  ASSERT_FALSE(h.recorder->start("default"));
  for (double t : {1.0, 1.1, 1.2}) h.frame(t, 200);
  h.frame(1.2, 200);
  h.frame(1.15, 200);
  h.frame(1.3, 200);
  h.recorder->finish();
  EXPECT_EQ(h.file.appended, (std::vector<std::int64_t>{static_cast<std::int64_t>(1.2 * kSecond),
                                                        static_cast<std::int64_t>(1.3 * kSecond)}));
  // The file ends one frame interval after its last frame.
  EXPECT_EQ(h.file.finishedAt,
            static_cast<std::int64_t>(1.3 * kSecond) + (static_cast<std::int64_t>(1.3 * kSecond) -
                                                        static_cast<std::int64_t>(1.2 * kSecond)));
}

TEST(CameraRecorder, ACameraThatGoesAwayKeepsItsFileFinalAndIsReportedOnce) {
  const platform::CameraError gone{platform::kCameraNotFound,
                                   "the camera went away (No such device)"};
  Harness h;
  ASSERT_FALSE(h.recorder->start("default"));
  for (double t : {1.0, 1.1, 1.2, 1.3}) h.frame(t, 200);
  h.camera->unplug(gone);
  EXPECT_EQ(h.warnings(), std::vector<std::string>{"camera stopped: " + gone.description});
  // Final at once, ending one frame interval after the last frame.
  EXPECT_EQ(h.file.finishedAt, static_cast<std::int64_t>(1.4 * kSecond));
  h.frame(1.4, 200);  // nothing after it is written
  h.camera->unplug(gone);
  h.file.finishedAt.reset();
  h.recorder->finish();
  EXPECT_FALSE(h.file.finishedAt) << "finished once";
  EXPECT_EQ(h.file.appended.size(), 2u);
  EXPECT_EQ(h.warnings().size(), 1u);
  EXPECT_EQ(h.recorder->firstPTS(), static_cast<std::int64_t>(1.2 * kSecond));
  EXPECT_EQ(h.recorder->width(), 1280);

  Harness warming;  // gone during the warm-up: the screen is not held up, and there is no file
  ASSERT_FALSE(warming.recorder->start("default"));
  warming.frame(1.0, 10);
  auto waiter = std::async(std::launch::async, [&] { warming.recorder->waitUntilReady(); });
  warming.camera->unplug(gone);
  EXPECT_EQ(waiter.wait_for(1s), std::future_status::ready);
  warming.timer();
  warming.camera->queue->sync([] {});
  warming.recorder->finish();
  EXPECT_EQ(warming.warnings(), std::vector<std::string>{"camera stopped: " + gone.description});
  EXPECT_TRUE(warming.file.created.empty());
  EXPECT_FALSE(warming.recorder->firstPTS());
}

TEST(CameraRecorder, TheFileHasEvenSizesAndItsBitRate) {
  struct Case {
    int width, height;
    int fileWidth, fileHeight;
    std::int64_t bitRate;
  };
  const Case cases[] = {
      {641, 481, 640, 480, 3'000'000},
      {1280, 720, 1280, 720, 3'686'400},
      {1920, 1080, 1920, 1080, 8'294'400},
      {3840, 2160, 3840, 2160, 12'000'000},
  };
  for (const Case& c : cases) {
    Harness h;
    ASSERT_FALSE(h.recorder->start("default"));
    for (double t : {1.0, 1.1, 1.2}) h.frame(t, 200, c.width, c.height);
    h.recorder->finish();
    ASSERT_EQ(h.file.created.size(), 1u);
    EXPECT_EQ(h.file.created[0].width, c.fileWidth);
    EXPECT_EQ(h.file.created[0].height, c.fileHeight);
    EXPECT_EQ(h.file.created[0].averageBitRate, c.bitRate);
    EXPECT_EQ(h.file.created[0].fps, 30) << "a key frame every 30 frames";
    ASSERT_EQ(h.file.sizes.size(), 1u);
    EXPECT_EQ(h.file.sizes[0], std::pair(c.fileWidth, c.fileHeight));
  }
}

TEST(CameraRecorder, APictureSmallerThanTheFileIsDroppedAndALargerOneCropped) {
  Harness h;
  ASSERT_FALSE(h.recorder->start("default"));
  for (double t : {1.0, 1.1, 1.2}) h.frame(t, 200, 640, 480);
  h.frame(1.3, 200, 320, 240);
  h.frame(1.4, 200, 640, 240);
  h.frame(1.5, 200, 1280, 720);
  h.recorder->finish();
  EXPECT_EQ(h.file.appended, (std::vector<std::int64_t>{static_cast<std::int64_t>(1.2 * kSecond),
                                                        static_cast<std::int64_t>(1.5 * kSecond)}));
  EXPECT_EQ(h.file.sizes, (std::vector<std::pair<int, int>>{{640, 480}, {640, 480}}));
}

TEST(CameraRecorder, AFileThatCannotBeMadeStopsTheCamera) {
  Harness h;
  h.file.createError = "Permission denied";
  int previews = 0;
  h.recorder->setPreview(std::make_unique<CameraPreview>(
      [&] { return h.clock.load(); }, [&](const Event&) { ++previews; },
      [](const platform::Nv12Picture&, int, int) {
        return std::optional<std::vector<std::uint8_t>>{{0xFF, 0xD8}};
      }));
  ASSERT_FALSE(h.recorder->start("default"));
  for (double t : {1.0, 1.1, 1.2}) h.frame(t, 200);
  const int before = previews;
  h.frame(1.3, 200);
  h.frame(1.4, 200);
  h.recorder->finish();
  EXPECT_EQ(h.warnings(), std::vector<std::string>{"camera writer: Permission denied"});
  EXPECT_EQ(h.file.created.size(), 1u) << "not tried again";
  EXPECT_EQ(previews, before) << "no previews once stopped";
  EXPECT_FALSE(h.recorder->firstPTS());
}

TEST(CameraRecorder, AFileThatCannotBeFinishedIsReportedAndLeftOut) {
  Harness h;
  h.file.finishStatus = {false, "No space left on device"};
  ASSERT_FALSE(h.recorder->start("default"));
  for (double t : {1.0, 1.1, 1.2}) h.frame(t, 200);
  h.recorder->finish();
  EXPECT_EQ(h.warnings(), std::vector<std::string>{"카메라 저장 실패: No space left on device"});
  EXPECT_FALSE(h.recorder->firstPTS());
}

TEST(CameraRecorder, ACameraThatCannotOpenReportsItsError) {
  Harness h;
  h.camera->failWith =
      platform::CameraError{platform::kCameraNotFound, platform::kCameraNotFoundText};
  const auto error = h.recorder->start("usb-nothing");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 5);
  EXPECT_FALSE(h.timer) << "no safety timer for a camera that never ran";
}

TEST(CameraRecorder, LumaIsSampledOnTheGrid) {
  // 1280 x 720: rows 45, 90, ..., 675 and columns 53, 106, ..., 1272; everything else is 0.
  auto picture = flatPicture(1280, 720, 0);
  for (int y = 45; y < 720; y += 45)
    for (int x = 53; x < 1280; x += 53) picture->luma()[y * picture->lumaStride() + x] = 240;
  EXPECT_EQ(sampledLumaMean(picture.get()), 240);
  EXPECT_EQ(sampledLumaMean(flatPicture(1, 1, 77).get()), 77);
  EXPECT_EQ(sampledLumaMean(nullptr), std::nullopt);
}

TEST(CameraPreview, AtMostFifteenASecondScaledTo320Wide) {
  double clock = 0.5;
  std::vector<Event> events;
  std::vector<std::pair<int, int>> sizes;
  CameraPreview preview([&] { return clock; }, [&](const Event& e) { events.push_back(e); },
                        [&](const platform::Nv12Picture&, int w, int h) {
                          sizes.emplace_back(w, h);
                          return std::optional<std::vector<std::uint8_t>>{{0xFF, 0xD8, 0xFF}};
                        });
  const auto picture = flatPicture(160, 120, 100);
  for (int i = 0; i < 30; ++i) {  // one second at 30 frames a second
    clock = 0.5 + i / 30.0;
    preview.feed(picture);
  }
  EXPECT_GE(events.size(), 10u);
  EXPECT_LE(events.size(), 15u);
  EXPECT_EQ(sizes.front(), std::pair(320, 240)) << "enlarged to 320 wide";
  EXPECT_EQ(events.front(), (Event{{"event", "preview"}, {"jpeg", "/9j/"}}));

  std::vector<Event> ten;
  double t = 3.0;
  CameraPreview slow([&] { return t; }, [&](const Event& e) { ten.push_back(e); },
                     [](const platform::Nv12Picture&, int, int) {
                       return std::optional<std::vector<std::uint8_t>>{{1}};
                     });
  for (int i = 0; i < 10; ++i, t += 0.1) slow.feed(picture);
  EXPECT_EQ(ten.size(), 10u) << "10 a second: every frame";
}

TEST(CameraPreview, ASlotIsUsedUpEvenWhenNoPictureComesOfIt) {
  double clock = 1.0;
  int events = 0;
  bool fail = true;
  CameraPreview preview([&] { return clock; }, [&](const Event&) { ++events; },
                        [&](const platform::Nv12Picture&, int, int) {
                          return fail ? std::nullopt
                                      : std::optional<std::vector<std::uint8_t>>{{1}};
                        });
  preview.feed(flatPicture(640, 480, 50));
  fail = false;
  clock = 1.03;
  preview.feed(flatPicture(640, 480, 50));
  EXPECT_EQ(events, 0);
  clock = 1.07;
  preview.feed(flatPicture(640, 480, 50));
  EXPECT_EQ(events, 1);
}

// While the parent has not taken the last preview, pictures are not even encoded; once it has,
// the next frame makes one at once.
TEST(CameraPreview, NothingIsEncodedWhileThePreviewBeforeIsUnwanted) {
  double clock = 1.0;
  int encoded = 0;
  bool wanted = true;
  CameraPreview preview([&] { return clock; }, [](const Event&) {},
                        [&](const platform::Nv12Picture&, int, int) {
                          ++encoded;
                          return std::optional<std::vector<std::uint8_t>>{{1}};
                        },
                        [&] { return wanted; });
  const auto picture = flatPicture(640, 480, 50);
  preview.feed(picture);
  EXPECT_EQ(encoded, 1);
  wanted = false;
  for (int i = 1; i <= 30; ++i) {
    clock = 1.0 + i / 10.0;
    preview.feed(picture);
  }
  EXPECT_EQ(encoded, 1);
  wanted = true;
  clock += 0.01;
  preview.feed(picture);
  EXPECT_EQ(encoded, 2) << "the interval counts from the last preview made";
}

}  // namespace
}  // namespace otter::recorder
