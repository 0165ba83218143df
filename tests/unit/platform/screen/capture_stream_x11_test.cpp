#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/host_clock.h"
#include "platform/screen/capture_stream.h"
#include "tests/unit/platform/screen/capture_test_support.h"

namespace otter::platform {
namespace {

using namespace capture_test;

// Our own windows on the test server, painted in solid colours (0xRRGGBB).
class Painter {
 public:
  explicit Painter(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
  }
  ~Painter() {
    for (xcb_window_t window : windows_) xcb_destroy_window(connection_, window);
    sync();
    xcb_disconnect(connection_);
  }

  bool hasSharedMemory() const {
    const auto* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    return shm && shm->present;
  }

  // A mapped window at (x, y) on the screen, filled with `colour`.
  xcb_window_t window(int x, int y, int width, int height, std::uint32_t colour) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {colour, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    windows_.push_back(window);
    sync();
    return window;
  }

  // Fills a rectangle of `window` (window coordinates).
  void fill(xcb_window_t window, int x, int y, int width, int height, std::uint32_t colour) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t rectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                    static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection_, window, gc_, 1, &rectangle);
    sync();
  }

  // Waits until the server has done everything asked so far.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  std::vector<xcb_window_t> windows_;
};

class CaptureStreamX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XServer::start(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Xvfb is not installed: the X11 capture stream is not tested";
    painter_ = std::make_unique<Painter>(server_->display());
  }

  static const std::string& display() { return server_->display(); }

  static std::unique_ptr<XServer> server_;
  std::unique_ptr<Painter> painter_;
};

std::unique_ptr<XServer> CaptureStreamX11Test::server_;

TEST_F(CaptureStreamX11Test, StaticScreenGivesOneCompleteFrameThenIdleOnTheHostClock) {
  Capture capture(display(), wholeScreen(), sized(640, 360));
  const std::int64_t before = hostNowNanoseconds();
  ASSERT_EQ(capture.start(), std::nullopt);
  ASSERT_TRUE(capture.log.waitForCount(20));
  ASSERT_EQ(capture.stop(), std::nullopt);

  const auto records = capture.log.records();
  EXPECT_EQ(records[0].status, CaptureFrameStatus::complete);
  EXPECT_EQ(records[0].width, 640);
  EXPECT_EQ(records[0].height, 360);
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].status, CaptureFrameStatus::idle) << "frame " << i;
    EXPECT_EQ(records[i].width, 0) << "an idle frame has no picture";
  }
  EXPECT_GE(records[0].time, before);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_LE(records[i].time, records[i].receivedAt);
    EXPECT_LT(records[i].receivedAt - records[i].time, 500 * kMs) << "frame " << i;
    if (i > 0) {
      // 1/60 s apart; a late wake-up may shorten one gap, but ticks never bunch up.
      EXPECT_GT(records[i].time - records[i - 1].time, 8 * kMs) << "frame " << i;
    }
  }
  const auto statistics = capture.stream->statistics();
  EXPECT_EQ(statistics.completeFrames, 1u);
  EXPECT_EQ(statistics.droppedFrames, 0u);
}

TEST_F(CaptureStreamX11Test, ARequestMakesTheNextFrameCompleteOnAStillScreen) {
  Capture capture(display(), wholeScreen(), sized(320, 180));
  ASSERT_EQ(capture.start(), std::nullopt);
  ASSERT_TRUE(capture.log.waitForCount(6));
  for (int round = 0; round < 3; ++round) {
    const std::size_t before = capture.log.size();
    const std::int64_t asked = hostNowNanoseconds();
    capture.stream->requestCompleteFrame();
    const auto found = capture.log.waitForComplete(before);
    ASSERT_TRUE(found) << "round " << round;
    const auto records = capture.log.records();
    EXPECT_EQ(records[*found].width, 320);
    // Grabbed at once (a loaded machine may add a little), after at most the idle frames that
    // were already on their way.
    EXPECT_LT(records[*found].time - asked, 250 * kMs) << "round " << round;
    EXPECT_LE(*found - before, 2u) << "round " << round;
    ASSERT_TRUE(capture.log.waitForCount(capture.log.size() + 3));
  }
  ASSERT_EQ(capture.stop(), std::nullopt);
  EXPECT_EQ(capture.stream->statistics().completeFrames, 4u);
  capture.stream->requestCompleteFrame();  // a stopped stream ignores it
}

TEST_F(CaptureStreamX11Test, ChangesInsideTheSourceAreaMakeCompleteFramesAndOutsideDoNot) {
  CaptureStreamConfig config = sized(400, 200);
  config.sourceRect = CaptureArea{100, 100, 400, 200};
  Capture capture(display(), wholeScreen(), config);
  const xcb_window_t inside = painter_->window(150, 150, 100, 50, 0x000000);
  const xcb_window_t outside = painter_->window(700, 400, 100, 50, 0x000000);
  ASSERT_EQ(capture.start(), std::nullopt);
  ASSERT_TRUE(capture.log.waitForCount(5));

  // Outside the source area: nothing changes in the picture.
  std::size_t from = capture.log.size();
  painter_->fill(outside, 0, 0, 100, 50, 0xffffff);
  ASSERT_TRUE(capture.log.waitForCount(from + 12));
  EXPECT_EQ(capture.log.waitForComplete(from, 0ms), std::nullopt);

  from = capture.log.size();
  painter_->fill(inside, 0, 0, 100, 50, 0xffffff);
  const auto changed = capture.log.waitForComplete(from);
  ASSERT_TRUE(changed.has_value());
  EXPECT_LE(*changed - from, 3u) << "the change should show within a few frames";
  const auto picture = capture.log.latest();
  ASSERT_TRUE(picture);
  expectColour(*picture, 100, 75, kWhite, "drawn window");

  // One change, one complete frame: the frames after it are idle again.
  ASSERT_TRUE(capture.log.waitForCount(*changed + 10));
  EXPECT_EQ(capture.log.waitForComplete(*changed + 1, 0ms), std::nullopt);
  EXPECT_EQ(capture.stop(), std::nullopt);
}

struct ColourCase {
  const char* name;
  CaptureArea display;
  CaptureArea source;  // display-local
  int width;
  int height;
  // Two solid halves of the source area, left/right or top/bottom.
  bool sideBySide;
  std::uint32_t first;
  std::uint32_t second;
  Yuv firstExpected;
  Yuv secondExpected;
};

void checkColours(const std::string& display, Painter& painter, const ColourCase& c) {
  SCOPED_TRACE(c.name);
  const int x = c.display.x + c.source.x;
  const int y = c.display.y + c.source.y;
  if (c.sideBySide) {
    painter.window(x, y, c.source.width / 2, c.source.height, c.first);
    painter.window(x + c.source.width / 2, y, c.source.width / 2, c.source.height, c.second);
  } else {
    painter.window(x, y, c.source.width, c.source.height / 2, c.first);
    painter.window(x, y + c.source.height / 2, c.source.width, c.source.height / 2, c.second);
  }
  CaptureStreamConfig config = sized(c.width, c.height);
  config.sourceRect = c.source;
  Capture capture(display, {c.display, {}}, config);
  ASSERT_EQ(capture.start(), std::nullopt);
  ASSERT_TRUE(capture.log.waitForComplete(0).has_value());
  ASSERT_EQ(capture.stop(), std::nullopt);
  const auto picture = capture.log.latest();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width(), c.width);
  ASSERT_EQ(picture->height(), c.height);
  // Sample in the middle of each half, away from the edge the scaler blends.
  if (c.sideBySide) {
    expectColour(*picture, c.width / 4, c.height / 2, c.firstExpected, "left half");
    expectColour(*picture, c.width * 3 / 4, c.height / 2, c.secondExpected, "right half");
    // The edges of the area are the edges of the picture.
    expectColour(*picture, 1, 1, c.firstExpected, "top left corner");
    expectColour(*picture, c.width - 2, c.height - 2, c.secondExpected, "bottom right corner");
  } else {
    expectColour(*picture, c.width / 2, c.height / 4, c.firstExpected, "top half");
    expectColour(*picture, c.width / 2, c.height * 3 / 4, c.secondExpected, "bottom half");
    expectColour(*picture, 1, 1, c.firstExpected, "top left corner");
    expectColour(*picture, c.width - 2, c.height - 2, c.secondExpected, "bottom right corner");
  }
}

const ColourCase kColourCases[] = {
    {"source area of the whole screen, scaled down",
     {0, 0, kScreenWidth, kScreenHeight},
     {200, 100, 400, 200},
     200,
     100,
     true,
     0xffffff,
     0xff0000,
     kWhite,
     kRed},
    {"display on the right half, scaled up",
     {640, 0, 640, 720},
     {100, 300, 160, 90},
     320,
     180,
     false,
     0x00ff00,
     0x0000ff,
     kGreen,
     kBlue},
    {"whole display, aspect changed",
     {640, 360, 640, 360},
     {0, 0, 640, 360},
     320,
     240,
     true,
     0x0000ff,
     0xffffff,
     kBlue,
     kWhite},
};

TEST_F(CaptureStreamX11Test, ColoursArriveAsBt709VideoRangeWhereTheSourceAreaLies) {
  for (const ColourCase& c : kColourCases) {
    Painter painter(display());
    checkColours(display(), painter, c);
  }
}

TEST(CaptureStreamX11WithoutSharedMemory, FallsBackToPlainImageRequests) {
  auto server = XServer::start({.extraArguments = {"-extension", "MIT-SHM"}});
  if (!server) GTEST_SKIP() << "Xvfb is not installed: the X11 capture stream is not tested";
  Painter painter(server->display());
  ASSERT_FALSE(painter.hasSharedMemory());
  checkColours(server->display(), painter, kColourCases[0]);
}

TEST_F(CaptureStreamX11Test, FullPoolDropsChangedFramesWithoutStallingAndCatchesUpLater) {
  const xcb_window_t window = painter_->window(0, 0, 200, 200, 0x000000);
  CaptureStreamConfig config = sized(320, 180);
  config.queueDepth = 2;
  Capture capture(display(), wholeScreen(), config);
  capture.log.holdAll(true);
  ASSERT_EQ(capture.start(), std::nullopt);
  ASSERT_TRUE(capture.log.waitForComplete(0).has_value());

  painter_->fill(window, 0, 0, 200, 200, 0xff0000);
  ASSERT_TRUE(capture.log.waitForComplete(1).has_value());
  // Both pictures are held now: later changes find no buffer.
  for (std::uint32_t colour : {0x00ff00u, 0x0000ffu, 0xffffffu}) {
    painter_->fill(window, 0, 0, 200, 200, colour);
    std::this_thread::sleep_for(40ms);
  }
  const auto dropped = capture.stream->statistics().droppedFrames;
  EXPECT_GT(dropped, 0u);
  std::this_thread::sleep_for(200ms);
  // The grab thread keeps its pace while consumers hold every buffer.
  EXPECT_GE(capture.stream->statistics().droppedFrames, dropped + 5);
  const auto records = capture.log.records();
  std::size_t complete = 0;
  for (const auto& r : records) complete += r.status == CaptureFrameStatus::complete;
  EXPECT_EQ(complete, 2u);

  // Letting go: the change that was dropped is delivered, though the screen is still now.
  const std::size_t from = capture.log.size();
  capture.log.holdAll(false);
  ASSERT_TRUE(capture.log.waitForComplete(from).has_value());
  const auto picture = capture.log.latest();
  ASSERT_TRUE(picture);
  expectColour(*picture, 20, 20, kWhite, "the last colour drawn");
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST_F(CaptureStreamX11Test, UpdateChangesTheSizeOfLaterFramesAndRefusalsKeepTheOldOne) {
  painter_->window(0, 0, 320, 180, 0xff0000);
  Capture capture(display(), wholeScreen(), sized(320, 180));
  ASSERT_EQ(capture.start(), std::nullopt);
  ASSERT_TRUE(capture.log.waitForComplete(0).has_value());

  CaptureStreamConfig outside = sized(160, 90);
  outside.sourceRect = CaptureArea{2000, 0, 100, 100};
  const auto refused = capture.update(outside);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->description.find("outside the display"), std::string::npos);

  const auto filterRefused = capture.update(CaptureFilter{{0, 0, 0, kScreenHeight}, {}});
  ASSERT_TRUE(filterRefused.has_value());
  EXPECT_NE(filterRefused->description.find("display rectangle is empty"), std::string::npos);

  // The source area now lies in the red window, at a quarter of the old picture's size.
  CaptureStreamConfig smaller = sized(160, 90);
  smaller.sourceRect = CaptureArea{0, 0, 320, 180};
  const std::size_t before = capture.log.size();
  ASSERT_EQ(capture.update(smaller), std::nullopt);
  // The first frame at the new size may arrive before the completion does.
  const auto resized = capture.log.waitFor(before, [](const FrameRecord& r) {
    return r.status == CaptureFrameStatus::complete && r.width == 160;
  });
  ASSERT_TRUE(resized.has_value());
  ASSERT_TRUE(capture.log.waitForCount(*resized + 5));
  ASSERT_EQ(capture.stop(), std::nullopt);

  const auto records = capture.log.records();
  for (std::size_t i = 0; i < before; ++i) {
    if (records[i].status == CaptureFrameStatus::complete) {
      EXPECT_EQ(records[i].width, 320);
    }
  }
  bool newSize = false;
  for (std::size_t i = before; i < records.size(); ++i) {
    if (records[i].status != CaptureFrameStatus::complete) continue;
    if (records[i].width == 160) newSize = true;
    // Once the new size shows, the old one never comes back.
    if (newSize) {
      EXPECT_EQ(records[i].height, 90) << "frame " << i;
    }
  }
  EXPECT_TRUE(newSize);
  EXPECT_EQ(records[*resized].width, 160);
  const auto picture = capture.log.latest();
  ASSERT_TRUE(picture);
  expectColour(*picture, 80, 45, kRed, "the red window fills the new area");
  expectColour(*picture, 150, 80, kRed, "the red window fills the new area");
}

TEST_F(CaptureStreamX11Test, StopEndsDeliveryAndTheStreamCanStartAgain) {
  const xcb_window_t window = painter_->window(0, 0, 100, 100, 0x000000);
  Capture capture(display(), wholeScreen(), sized(320, 180));
  ASSERT_EQ(capture.start(), std::nullopt);
  ASSERT_TRUE(capture.log.waitForCount(3));
  EXPECT_TRUE(capture.start().has_value()) << "a running stream cannot start again";
  ASSERT_EQ(capture.stop(), std::nullopt);

  const std::size_t stoppedAt = capture.log.size();
  painter_->fill(window, 0, 0, 100, 100, 0xffffff);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(capture.log.size(), stoppedAt);
  EXPECT_EQ(capture.stop(), std::nullopt) << "stopping a stopped stream is harmless";

  ASSERT_EQ(capture.start(), std::nullopt);
  const auto first = capture.log.waitFor(stoppedAt, [](const FrameRecord&) { return true; });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(capture.log.records()[*first].status, CaptureFrameStatus::complete);
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST(CaptureStreamX11Config, RefusesWhatItCannotRecord) {
  struct Case {
    const char* name;
    CaptureFilter filter;
    CaptureStreamConfig config;
    const char* expected;
  };
  const auto withConfig = [](auto change) {
    CaptureStreamConfig config = sized(320, 180);
    change(config);
    return config;
  };
  const Case cases[] = {
      {"empty display", {{0, 0, 0, 720}, {}}, sized(320, 180), "display rectangle is empty"},
      {"no width", wholeScreen(), sized(0, 180), "picture size"},
      {"negative height", wholeScreen(), sized(320, -2), "picture size"},
      {"zero frame rate", wholeScreen(),
       withConfig([](CaptureStreamConfig& c) { c.frameIntervalTimescale = 0; }), "frame interval"},
      {"negative interval", wholeScreen(),
       withConfig([](CaptureStreamConfig& c) { c.frameIntervalValue = -1; }), "frame interval"},
      {"no buffers", wholeScreen(), withConfig([](CaptureStreamConfig& c) { c.queueDepth = 0; }),
       "queue depth"},
      {"source outside the display",
       {{640, 0, 640, 720}, {}},
       withConfig([](CaptureStreamConfig& c) {
         c.sourceRect = CaptureArea{640, 0, 10, 10};
       }),
       "outside the display"},
  };
  for (const Case& c : cases) {
    SerialQueue queue("test.capture");
    auto created = createX11CaptureStream(":0", c.filter, c.config, queue, {});
    const auto* error = std::get_if<CaptureError>(&created);
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_NE(error->description.find(c.expected), std::string::npos)
        << c.name << ": " << error->description;
  }
}

TEST_F(CaptureStreamX11Test, StartFailsOnAnUnknownDisplayOrAnAreaOffTheScreen) {
  {
    Capture capture(":65000", wholeScreen(), sized(320, 180));
    const auto error = capture.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->description.find(":65000"), std::string::npos) << error->description;
  }
  {
    Capture capture(display(), {{kScreenWidth, 0, 640, 480}, {}}, sized(320, 180));
    const auto error = capture.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->description.find("outside the screen"), std::string::npos)
        << error->description;
    EXPECT_EQ(capture.log.size(), 0u);
  }
}

TEST(CaptureStreamX11ConnectionLoss, StopsWithAnErrorWhenTheServerGoesAway) {
  // Grabbing the screen, and painting windows while an application is left out.
  for (const std::vector<std::int32_t>& excluded : {std::vector<std::int32_t>{}, {4242}}) {
    SCOPED_TRACE(excluded.empty() ? "whole screen" : "an application left out");
    auto server = XServer::start();
    if (!server) GTEST_SKIP() << "Xvfb is not installed: the X11 capture stream is not tested";
    CaptureFilter filter = wholeScreen();
    filter.excludedProcessIds = excluded;
    Capture capture(server->display(), filter, sized(320, 180));
    ASSERT_EQ(capture.start(), std::nullopt);
    ASSERT_TRUE(capture.log.waitForCount(3));

    server->kill(SIGKILL);
    {
      std::unique_lock lock(capture.errorMutex);
      ASSERT_TRUE(
          capture.errorSignal.wait_for(lock, 5s, [&] { return capture.stoppedWith.has_value(); }));
      EXPECT_NE(capture.stoppedWith->description.find("connection"), std::string::npos)
          << capture.stoppedWith->description;
    }
    const std::size_t atError = capture.log.size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(capture.log.size(), atError) << "no frame follows the error";
    EXPECT_EQ(capture.stop(), std::nullopt);
  }
}

}  // namespace
}  // namespace otter::platform
