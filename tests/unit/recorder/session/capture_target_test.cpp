#include "recorder/session/capture_target.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <ostream>
#include <utility>

namespace otter::recorder {
namespace {

const platform::ApplicationInfo kEditor{100, "org.example.editor", "Editor"};
const platform::ApplicationInfo kBrowser{200, "org.example.browser", "Browser"};
const platform::ApplicationInfo kChat{300, "org.example.chat", "Chat"};

platform::DisplayInfo display(std::uint32_t id, Rect bounds,
                              std::optional<platform::PixelSize> mode = std::nullopt) {
  platform::DisplayInfo display;
  display.displayID = id;
  display.bounds = bounds;
  display.modePixels = mode;
  return display;
}

platform::WindowInfo window(std::uint32_t id, Rect frame,
                            std::optional<platform::ApplicationInfo> owner) {
  platform::WindowInfo window;
  window.windowID = id;
  window.frame = frame;
  window.owningApplication = std::move(owner);
  return window;
}

// The screen as the platform reports it, and the bounds windowBounds answers now.
struct Screen {
  platform::ShareableContent content;
  std::map<std::uint32_t, Rect> liveBounds;

  WindowBoundsProvider bounds() const {
    return [this](std::uint32_t id) -> std::optional<Rect> {
      auto found = liveBounds.find(id);
      if (found == liveBounds.end()) return std::nullopt;
      return found->second;
    };
  }
};

CaptureTarget choose(const Screen& screen, const Options& options) {
  auto result = chooseCaptureTarget(screen.content, options, screen.bounds());
  if (auto* error = std::get_if<SessionError>(&result)) {
    ADD_FAILURE() << "unexpected error " << error->description;
    return {};
  }
  return std::get<CaptureTarget>(std::move(result));
}

SessionError chooseError(const Screen& screen, const Options& options) {
  auto result = chooseCaptureTarget(screen.content, options, screen.bounds());
  if (auto* error = std::get_if<SessionError>(&result)) return *error;
  ADD_FAILURE() << "expected an error";
  return {};
}

Options windowOptions(std::uint32_t id) {
  Options options;
  options.windowID = id;
  return options;
}

// A window across two side-by-side displays goes to the one holding more of it; on a tie to the
// one listed first.
struct DisplayChoiceCase {
  const char* name;
  std::vector<platform::DisplayInfo> displays;
  Rect frame;
  std::uint32_t expectedDisplay;

  friend void PrintTo(const DisplayChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class DisplayChoiceTest : public testing::TestWithParam<DisplayChoiceCase> {};

TEST_P(DisplayChoiceTest, LargestOverlapWinsTiesGoFirst) {
  const DisplayChoiceCase& c = GetParam();
  Screen screen;
  screen.content.displays = c.displays;
  screen.content.windows = {window(9, c.frame, kEditor)};
  screen.content.applications = {kEditor};
  const CaptureTarget target = choose(screen, windowOptions(9));
  EXPECT_EQ(target.display.displayID, c.expectedDisplay);
  ASSERT_TRUE(target.crop);
  EXPECT_EQ(target.crop->displayBounds, target.display.bounds);
}

const platform::DisplayInfo kLeft = display(1, {0, 0, 1440, 900});
const platform::DisplayInfo kRight = display(2, {1440, 0, 1920, 1080});

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayChoiceTest,
    testing::Values(DisplayChoiceCase{"mostlyRight", {kLeft, kRight}, {1240, 100, 800, 600}, 2},
                    DisplayChoiceCase{"mostlyLeft", {kLeft, kRight}, {1000, 100, 800, 600}, 1},
                    DisplayChoiceCase{"evenSplit", {kLeft, kRight}, {1040, 100, 800, 600}, 1},
                    DisplayChoiceCase{
                        "evenSplitRightListedFirst", {kRight, kLeft}, {1040, 100, 800, 600}, 2},
                    DisplayChoiceCase{"onNoDisplay", {kLeft, kRight}, {5000, 5000, 100, 100}, 1},
                    DisplayChoiceCase{"onlyOneDisplay", {kRight}, {0, 0, 100, 100}, 2}),
    [](const testing::TestParamInfo<DisplayChoiceCase>& info) {
      return std::string(info.param.name);
    });

// Pixel sizes: scale, the 3840 cap and even sizes, in all three modes.
struct SizingCase {
  const char* name;
  platform::DisplayInfo display;
  std::optional<std::uint32_t> windowID;
  Rect windowFrame;
  std::optional<Rect> rect;
  CaptureMode mode;
  std::int64_t width;
  std::int64_t height;
  Size pointSize;

  friend void PrintTo(const SizingCase& c, std::ostream* os) { *os << c.name; }
};

class SizingTest : public testing::TestWithParam<SizingCase> {};

TEST_P(SizingTest, VideoAndPointSizes) {
  const SizingCase& c = GetParam();
  Screen screen;
  screen.content.displays = {c.display};
  screen.content.windows = {window(5, c.windowFrame, kEditor)};
  screen.content.applications = {kEditor};
  Options options;
  options.windowID = c.windowID;
  options.displayID = c.display.displayID;
  options.rect = c.rect;
  const CaptureTarget target = choose(screen, options);
  EXPECT_EQ(target.mode, c.mode);
  EXPECT_EQ(target.width, c.width);
  EXPECT_EQ(target.height, c.height);
  EXPECT_EQ(target.pointSize, c.pointSize);
  EXPECT_EQ(target.config.width, c.width);
  EXPECT_EQ(target.config.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizingTest,
    testing::Values(SizingCase{"retinaDisplayCapped",
                               display(1, {0, 0, 2560, 1440}, platform::PixelSize{5120, 2880}),
                               {},
                               {},
                               {},
                               CaptureMode::display,
                               3840,
                               2160,
                               {2560, 1440}},
                    SizingCase{"displayWithoutMode",
                               display(1, {0, 0, 1512, 982}),
                               {},
                               {},
                               {},
                               CaptureMode::display,
                               3024,
                               1964,
                               {1512, 982}},
                    SizingCase{"areaOddPointsEvenPixels",
                               display(1, {0, 0, 1920, 1080}, platform::PixelSize{1920, 1080}),
                               {},
                               {},
                               Rect{100.5, 50.5, 300.2, 200.2},
                               CaptureMode::area,
                               300,
                               200,
                               {301, 201}},
                    SizingCase{"areaCutByDisplayEdge",
                               display(1, {0, 0, 1920, 1080}, platform::PixelSize{3840, 2160}),
                               {},
                               {},
                               Rect{1800, 1000, 500, 500},
                               CaptureMode::area,
                               240,
                               160,
                               {120, 80}},
                    SizingCase{"areaOutsideDisplay",
                               display(1, {0, 0, 1920, 1080}, platform::PixelSize{1920, 1080}),
                               {},
                               {},
                               Rect{2000, 0, 300, 300},
                               CaptureMode::display,
                               1920,
                               1080,
                               {1920, 1080}},
                    SizingCase{"areaBelowTwoPoints",
                               display(1, {0, 0, 1920, 1080}, platform::PixelSize{1920, 1080}),
                               {},
                               {},
                               Rect{1919, 500, 300, 300},
                               CaptureMode::display,
                               1920,
                               1080,
                               {1920, 1080}},
                    SizingCase{"wideAreaCapped",
                               display(1, {0, 0, 5000, 2001}, platform::PixelSize{5000, 2001}),
                               {},
                               {},
                               Rect{0, 0, 5000, 2001},
                               CaptureMode::area,
                               3840,
                               1536,
                               {5000, 2001}},
                    SizingCase{"windowOnRetina",
                               display(1, {0, 0, 1440, 900}, platform::PixelSize{2880, 1800}),
                               5,
                               {100, 100, 801, 601},
                               {},
                               CaptureMode::window,
                               1602,
                               1202,
                               {801, 601}},
                    SizingCase{"windowOddAtScaleOne",
                               display(1, {0, 0, 1920, 1080}, platform::PixelSize{1920, 1080}),
                               5,
                               {100, 100, 801, 601},
                               {},
                               CaptureMode::window,
                               800,
                               600,
                               {801, 601}},
                    SizingCase{"windowWithoutModeUsesScaleTwo",
                               display(1, {0, 0, 1440, 900}),
                               5,
                               {100, 100, 800, 600},
                               {},
                               CaptureMode::window,
                               1600,
                               1200,
                               {800, 600}},
                    SizingCase{"windowLargerThanDisplay",
                               display(1, {0, 0, 1440, 900}, platform::PixelSize{1440, 900}),
                               5,
                               {-20, -20, 2000, 1200},
                               {},
                               CaptureMode::window,
                               1440,
                               900,
                               {1440, 900}}),
    [](const testing::TestParamInfo<SizingCase>& info) { return std::string(info.param.name); });

Screen twoDisplaysThreeApps() {
  Screen screen;
  screen.content.displays = {kLeft,
                             display(2, {1440, 0, 1920, 1080}, platform::PixelSize{1920, 1080})};
  screen.content.windows = {window(11, {1000, -50, 800, 600}, kEditor),
                            window(12, {0, 0, 300, 300}, kBrowser),
                            window(13, {0, 0, 300, 300}, std::nullopt)};
  screen.content.applications = {kChat, kEditor, kBrowser};
  return screen;
}

TEST(CaptureTargetTest, WindowModeLeavesOutEveryOtherApplicationAndFollowsTheWindow) {
  Screen screen = twoDisplaysThreeApps();
  Options options = windowOptions(11);
  options.excludePid = kBrowser.processID;  // not consulted for a window
  const CaptureTarget target = choose(screen, options);
  EXPECT_EQ(target.mode, CaptureMode::window);
  EXPECT_EQ(target.leftOutPid, 0);
  EXPECT_EQ(target.excludedPids, (std::set<std::int32_t>{kChat.processID, kBrowser.processID}));
  EXPECT_EQ(target.ownerPid, kEditor.processID);
  ASSERT_TRUE(target.crop);
  EXPECT_EQ(*target.crop, (WindowCrop{11, {800, 600}, kLeft.bounds}));
  EXPECT_FALSE(target.areaRect);
  // The window's bounds could not be read now: the content's frame is used and no source
  // rectangle is set until the follower sets one.
  EXPECT_FALSE(target.config.sourceRect);
}

TEST(CaptureTargetTest, WindowModePrefersTheLiveBoundsOverTheContentFrame) {
  Screen screen = twoDisplaysThreeApps();
  // The window has moved to the second display since the content was read.
  screen.liveBounds[11] = {2000, 200, 700, 500};
  const CaptureTarget target = choose(screen, windowOptions(11));
  EXPECT_EQ(target.display.displayID, 2u);
  ASSERT_TRUE(target.crop);
  EXPECT_EQ(target.crop->size, (Size{700, 500}));
  EXPECT_EQ(target.config.sourceRect, (Rect{560, 200, 700, 500}));
  EXPECT_EQ(target.width, 700);
  EXPECT_EQ(target.height, 500);
}

TEST(CaptureTargetTest, AreaAndDisplayModesLeaveOutOnlyTheGivenProcess) {
  struct Case {
    const char* what;
    std::optional<Rect> rect;
    std::int32_t excludePid;
    std::int32_t leftOut;
  };
  const Case cases[] = {
      {"display, a listed application", std::nullopt, kBrowser.processID, kBrowser.processID},
      {"area, a listed application", Rect{1500, 100, 400, 300}, kBrowser.processID,
       kBrowser.processID},
      // Its windows may open after the start.
      {"display, a process without windows yet", std::nullopt, 4242, 4242},
      {"no process", std::nullopt, 0, 0},
      {"a negative identifier names no process", Rect{1500, 100, 400, 300}, -7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen = twoDisplaysThreeApps();
    Options options;
    options.displayID = 2;
    options.rect = c.rect;
    options.excludePid = c.excludePid;
    CaptureTarget target = choose(screen, options);
    EXPECT_EQ(target.mode, c.rect ? CaptureMode::area : CaptureMode::display);
    EXPECT_EQ(target.display.displayID, 2u);
    EXPECT_EQ(target.leftOutPid, c.leftOut);
    EXPECT_TRUE(target.excludedPids.empty()) << "no refreshed list outside window mode";
    EXPECT_EQ(target.ownerPid, 0);
    EXPECT_FALSE(target.crop);
  }
}

TEST(CaptureTargetTest, UnknownDisplayFallsBackToTheFirst) {
  Screen screen = twoDisplaysThreeApps();
  Options options;
  options.displayID = 77;
  const CaptureTarget target = choose(screen, options);
  EXPECT_EQ(target.display.displayID, 1u);
  EXPECT_FALSE(target.config.sourceRect);
}

TEST(CaptureTargetTest, AreaOnASecondDisplayIsLocalToIt) {
  Screen screen = twoDisplaysThreeApps();
  Options options;
  options.displayID = 2;
  options.rect = Rect{1500.4, 100, 640, 360};
  const CaptureTarget target = choose(screen, options);
  EXPECT_EQ(target.mode, CaptureMode::area);
  EXPECT_EQ(target.areaRect, (Rect{60, 100, 641, 360}));
  EXPECT_EQ(target.config.sourceRect, target.areaRect);
  EXPECT_EQ(target.width, 640);
  EXPECT_EQ(target.height, 360);
}

TEST(CaptureTargetTest, StreamConfiguration) {
  Screen screen = twoDisplaysThreeApps();
  Options options;
  options.fps = 30;
  CaptureTarget target = choose(screen, options);
  EXPECT_EQ(target.config.minimumFrameInterval, (FrameInterval{1, 30}));
  EXPECT_EQ(target.config.queueDepth, 8);
}

TEST(CaptureTargetTest, FrameRatesOutsideTheTimescaleFail) {
  Screen screen = twoDisplaysThreeApps();
  Options options;
  options.fps = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  EXPECT_EQ(chooseError(screen, options).description, kFrameRateUnsupported);
  options.fps = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
  EXPECT_EQ(chooseError(screen, options).description, kFrameRateUnsupported);
  // Zero and negative rates fit; the interval they make is not valid and the back end decides.
  options.fps = 0;
  EXPECT_FALSE(choose(screen, options).config.minimumFrameInterval.isValid());
}

struct ErrorCase {
  const char* name;
  bool withDisplays;
  std::optional<std::uint32_t> windowID;
  const char* description;

  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class CaptureTargetErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(CaptureTargetErrorTest, FailsWithCodeOne) {
  const ErrorCase& c = GetParam();
  Screen screen = twoDisplaysThreeApps();
  if (!c.withDisplays) screen.content.displays.clear();
  Options options;
  options.windowID = c.windowID;
  EXPECT_EQ(chooseError(screen, options).description, c.description);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureTargetErrorTest,
    testing::Values(
        ErrorCase{"windowMissing", true, 99, "선택한 창을 찾지 못했습니다. 창이 닫혔을 수 있어요."},
        ErrorCase{"windowWithoutApplication", true, 13, "창의 앱 정보를 찾지 못했습니다"},
        ErrorCase{"windowWithoutDisplay", false, 11, "녹화할 디스플레이를 찾지 못했습니다"},
        ErrorCase{"displayMissing", false, std::nullopt, "녹화할 디스플레이를 찾지 못했습니다"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace otter::recorder
