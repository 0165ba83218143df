#include "recorder/discovery/window_stack.h"

#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/json_line.h"
#include "recorder/discovery/hidden_bundles.h"

namespace otter::recorder {
namespace {

using platform::ApplicationInfo;
using platform::ShareableContent;
using platform::ShareableContentSource;
using platform::WindowInfo;

constexpr std::int32_t kExcludedPid = 700;
constexpr std::int32_t kOwnPid = 800;

// A window that qualifies on every count.
WindowInfo ordinaryWindow(std::uint32_t id = 101) {
  WindowInfo window;
  window.windowID = id;
  window.title = "Notes";
  window.frame = {10, 20, 400, 300};
  window.owningApplication = ApplicationInfo{500, "OtterNotes", "Otter Notes"};
  window.layer = platform::kNormalWindowLayer;
  window.onScreen = true;
  window.alpha = 1.0;
  return window;
}

std::vector<std::uint32_t> listedIDs(const nlohmann::json& event) {
  std::vector<std::uint32_t> ids;
  for (const auto& entry : event.at("windows")) ids.push_back(entry.at("id").get<std::uint32_t>());
  return ids;
}

struct FilterCase {
  const char* name;
  std::function<void(WindowInfo&)> change;
  bool listed;
  std::int32_t excludePid = kExcludedPid;
};

TEST(WindowStackTest, EachRuleDecidesOnItsOwn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const FilterCase cases[] = {
      {"ordinary window", [](WindowInfo&) {}, true},
      {"exactly 160 x 100",
       [](WindowInfo& w) {
         w.frame = {0, 0, 160, 100};
       },
       true},
      {"160 x 99",
       [](WindowInfo& w) {
         w.frame = {0, 0, 160, 99};
       },
       false},
      {"159 x 100",
       [](WindowInfo& w) {
         w.frame = {0, 0, 159, 100};
       },
       false},
      {"159.9 x 100",
       [](WindowInfo& w) {
         w.frame = {0, 0, 159.9, 100};
       },
       false},
      {"off the top-left of the screen",
       [](WindowInfo& w) {
         w.frame = {-300, -50, 400, 300};
       },
       true},
      {"not a rectangle: NaN width", [nan](WindowInfo& w) { w.frame.width = nan; }, false},
      {"not a rectangle: infinite x", [inf](WindowInfo& w) { w.frame.x = inf; }, false},
      {"dock layer", [](WindowInfo& w) { w.layer = platform::kDockWindowLayer; }, false},
      {"desktop layer", [](WindowInfo& w) { w.layer = platform::kDesktopWindowLayer; }, false},
      {"floating layer", [](WindowInfo& w) { w.layer = platform::kFloatingWindowLayer; }, false},
      {"pop-up menu layer", [](WindowInfo& w) { w.layer = platform::kPopUpMenuWindowLayer; },
       false},
      {"no owning process", [](WindowInfo& w) { w.owningApplication.reset(); }, false},
      {"excluded process", [](WindowInfo& w) { w.owningApplication->processID = kExcludedPid; },
       false},
      {"this process", [](WindowInfo& w) { w.owningApplication->processID = kOwnPid; }, false},
      {"exclusion 0 leaves others in", [](WindowInfo&) {}, true, 0},
      {"fully transparent", [](WindowInfo& w) { w.alpha = 0; }, false},
      {"nearly transparent", [](WindowInfo& w) { w.alpha = 0.01; }, true},
      {"not on screen", [](WindowInfo& w) { w.onScreen = false; }, false},
      {"hidden application",
       [](WindowInfo& w) { w.owningApplication->bundleIdentifier = "com.apple.dock"; }, false},
      {"hidden name in another case",
       [](WindowInfo& w) { w.owningApplication->bundleIdentifier = "com.apple.Dock"; }, true},
      {"hidden name as a prefix",
       [](WindowInfo& w) { w.owningApplication->bundleIdentifier = "com.apple.dock.extra"; }, true},
      {"no window class", [](WindowInfo& w) { w.owningApplication->bundleIdentifier.clear(); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowInfo window = ordinaryWindow();
    c.change(window);
    const std::vector<WindowInfo> windows{window};
    const auto event = windowStackEvent(windows, c.excludePid, kOwnPid);
    EXPECT_EQ(event.at("windows").size(), c.listed ? 1u : 0u) << event.dump();
  }
}

TEST(WindowStackTest, EveryHiddenApplicationIsLeftOut) {
  ASSERT_EQ(kHiddenBundles.size(), 8u);
  std::vector<WindowInfo> windows;
  std::uint32_t id = 1;
  for (const auto bundle : kHiddenBundles) {
    WindowInfo window = ordinaryWindow(id++);
    window.owningApplication->bundleIdentifier = std::string(bundle);
    windows.push_back(window);
  }
  windows.push_back(ordinaryWindow(99));
  EXPECT_EQ(listedIDs(windowStackEvent(windows, 0, kOwnPid)), std::vector<std::uint32_t>{99});
}

TEST(WindowStackTest, EntriesKeepTheGivenFrontToBackOrder) {
  std::vector<WindowInfo> windows;
  for (const std::uint32_t id : {30u, 10u, 50u, 20u, 40u}) windows.push_back(ordinaryWindow(id));
  windows[1].alpha = 0;                                    // 10 drops out
  windows[3].owningApplication->processID = kExcludedPid;  // 20 drops out
  EXPECT_EQ(listedIDs(windowStackEvent(windows, kExcludedPid, kOwnPid)),
            (std::vector<std::uint32_t>{30, 50, 40}));
}

TEST(WindowStackTest, EntryHasExactlyTheDescribedKeys) {
  WindowInfo window = ordinaryWindow(4194311);
  window.title = "메모 – 회의록";
  window.frame = {-12.5, 40, 640.25, 480};
  const std::vector<WindowInfo> windows{window};
  const auto event = windowStackEvent(windows, 0, kOwnPid);
  const nlohmann::json expected = {
      {"event", "windows"},
      {"windows",
       {{{"id", 4194311},
         {"title", "메모 – 회의록"},
         {"appName", "Otter Notes"},
         {"bundleId", "OtterNotes"},
         {"onScreen", true},
         {"bounds", {{"x", -12.5}, {"y", 40}, {"width", 640.25}, {"height", 480}}}}}}};
  EXPECT_EQ(event, expected);
}

TEST(WindowStackTest, MissingNamesBecomeEmptyText) {
  WindowInfo window = ordinaryWindow();
  window.title.clear();
  window.owningApplication->applicationName.clear();
  window.owningApplication->bundleIdentifier.clear();
  const std::vector<WindowInfo> windows{window};
  const auto entry = windowStackEvent(windows, 0, kOwnPid).at("windows").at(0);
  EXPECT_EQ(entry.at("title"), "");
  EXPECT_EQ(entry.at("appName"), "");
  EXPECT_EQ(entry.at("bundleId"), "");
}

// The parent reads whole points as integers, as the platform's own serialiser writes them.
TEST(WindowStackTest, LineCarriesWholePointsAsIntegers) {
  WindowInfo window = ordinaryWindow(7);
  window.frame = {0, -20, 1920, 1080.5};
  const std::vector<WindowInfo> windows{window};
  const auto line = platform::jsonLine(windowStackEvent(windows, 0, kOwnPid));
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(R"("bounds":{)"), std::string::npos) << *line;
  EXPECT_NE(line->find(R"("x":0)"), std::string::npos) << *line;
  EXPECT_NE(line->find(R"("y":-20)"), std::string::npos) << *line;
  EXPECT_NE(line->find(R"("width":1920)"), std::string::npos) << *line;
  EXPECT_NE(line->find(R"("height":1080.5)"), std::string::npos) << *line;
  EXPECT_EQ(line->find(".0,"), std::string::npos) << *line;
  EXPECT_EQ(line->find(".0}"), std::string::npos) << *line;
}

TEST(WindowStackTest, NoWindowsGiveAnEmptyList) {
  const auto event = windowStackEvent({}, 0, kOwnPid);
  EXPECT_EQ(event, (nlohmann::json{{"event", "windows"}, {"windows", nlohmann::json::array()}}));
  EXPECT_EQ(platform::jsonLine(event),
            std::optional<std::string>(R"({"event":"windows","windows":[]})"
                                       "\n"));
}

class ScriptedContent final : public ShareableContentSource {
 public:
  explicit ScriptedContent(std::optional<ShareableContent> content)
      : content_(std::move(content)) {}
  std::optional<ShareableContent> content() const override { return content_; }
  std::optional<platform::Rect> windowBounds(std::uint32_t) const override { return std::nullopt; }
  bool activateApplication(std::int32_t) override { return false; }
  std::uint32_t mainDisplayID() const override { return 1; }

 private:
  std::optional<ShareableContent> content_;
};

TEST(WindowStackSourceTest, UnreadableWindowSystemGivesAnEmptyList) {
  const ScriptedContent source(std::nullopt);
  EXPECT_EQ(windowStack(source, 0),
            (nlohmann::json{{"event", "windows"}, {"windows", nlohmann::json::array()}}));
}

TEST(WindowStackSourceTest, ThisProcessAndTheExcludedOneAreLeftOut) {
  ShareableContent content;
  content.windows.push_back(ordinaryWindow(1));
  content.windows.push_back(ordinaryWindow(2));
  content.windows.back().owningApplication->processID = static_cast<std::int32_t>(::getpid());
  content.windows.push_back(ordinaryWindow(3));
  content.windows.back().owningApplication->processID = 4242;
  content.windows.push_back(ordinaryWindow(4));
  content.windows.back().onScreen = false;
  const ScriptedContent source(content);
  EXPECT_EQ(listedIDs(windowStack(source, 4242)), std::vector<std::uint32_t>{1});
  EXPECT_EQ(listedIDs(windowStack(source, 0)), (std::vector<std::uint32_t>{1, 3}));
}

}  // namespace
}  // namespace otter::recorder
