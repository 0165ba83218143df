#include "recorder/discovery/window_listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace otter::recorder {
namespace {

using namespace std::chrono_literals;
using platform::WindowInfo;

WindowInfo window(std::uint32_t id, std::string app, double width = 400, double height = 300,
                  bool onScreen = true, std::string title = "doc", std::int32_t pid = 100) {
  WindowInfo w;
  w.windowID = id;
  w.title = std::move(title);
  w.frame = {10, 20, width, height};
  w.owningApplication = platform::ApplicationInfo{pid, app + ".class", app};
  w.onScreen = onScreen;
  return w;
}

TEST(ListableWindows, EachFilterInItsOrder) {
  struct Case {
    const char* what;
    WindowInfo window;
    bool listed;
  };
  WindowInfo noApplication = window(1, "a");
  noApplication.owningApplication.reset();
  WindowInfo dock = window(2, "a");
  dock.layer = platform::kDockWindowLayer;
  WindowInfo hidden = window(3, "a");
  hidden.owningApplication->bundleIdentifier = "com.apple.dock";
  const Case cases[] = {
      {"no owning application", noApplication, false},
      {"not the normal layer", dock, false},
      {"the excluded process", window(4, "a", 400, 300, true, "t", 555), false},
      {"this process", window(5, "a", 400, 300, true, "t", 777), false},
      {"a hidden application", hidden, false},
      {"exactly 160 x 100", window(6, "a", 160, 100), true},
      {"159 wide", window(7, "a", 159, 300), false},
      {"99 high", window(8, "a", 400, 99), false},
      {"off screen with a title", window(9, "a", 400, 300, false, "mail"), true},
      {"off screen without a title", window(10, "a", 400, 300, false, ""), false},
      {"on screen without a title", window(11, "a", 400, 300, true, ""), true},
  };
  for (const Case& c : cases) {
    const std::vector<WindowInfo> one{c.window};
    EXPECT_EQ(listableWindows(one, 555, 777).size(), c.listed ? 1u : 0u) << c.what;
  }
}

TEST(ListableWindows, OnlyTheFirstSixtyInTheirOrder) {
  std::vector<WindowInfo> windows;
  for (std::uint32_t id = 1; id <= 61; ++id) windows.push_back(window(id, "a"));
  windows.insert(windows.begin() + 5, window(999, "a", 100, 100));  // filtered out, not counted
  const auto listed = listableWindows(windows, 0, 1);
  ASSERT_EQ(listed.size(), 60u);
  EXPECT_EQ(listed.front().windowID, 1u);
  EXPECT_EQ(listed.back().windowID, 60u);
}

TEST(ThumbnailSize, AtMost480WideNeverScaledUp) {
  struct Case {
    double width, height;
    std::int64_t pixelWidth, pixelHeight;
  };
  const Case cases[] = {{1000, 500, 480, 240},  {300, 200, 300, 200}, {480, 100, 480, 100},
                        {1920, 1081, 480, 270}, {1, 1, 2, 2},         {0.5, 3, 2, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnailSize(c.width, c.height), (platform::PixelSize{c.pixelWidth, c.pixelHeight}))
        << c.width << " x " << c.height;
  }
}

TEST(SortWindowEntries, OnScreenFirstThenCollatedNamesStable) {
  const auto entry = [](const char* app, bool onScreen, int id) {
    return nlohmann::json{{"appName", app}, {"onScreen", onScreen}, {"id", id}};
  };
  std::vector<nlohmann::json> entries = {entry("Alpha", false, 1), entry("Zeta", true, 2),
                                         entry("Beta", true, 3), entry("alpha", true, 4),
                                         entry("Beta", true, 5)};
  sortWindowEntries(entries);
  std::vector<int> order;
  for (const auto& e : entries) order.push_back(e["id"]);
  // alpha before Beta (not by code point), the two Beta entries in their order, Alpha off screen
  // after every on-screen one.
  EXPECT_EQ(order, (std::vector<int>{4, 3, 5, 2, 1}));
}

// Pictures that record how they were asked for.
struct PictureLog {
  std::mutex mutex;
  int inFlight = 0;
  int mostInFlight = 0;
  std::vector<std::uint32_t> thumbnails;
  std::map<std::uint32_t, int> iconCalls;

  WindowListingServices services(std::shared_future<void> hang = {},
                                 std::uint32_t hangingWindow = 0) {
    WindowListingServices s;
    s.startTask = [this](std::function<void()> work) {
      std::lock_guard lock(mutex);
      threads.emplace_back(std::move(work));
    };
    s.thumbnail = [this, hang, hangingWindow](const WindowInfo& w) -> std::optional<std::string> {
      {
        std::lock_guard lock(mutex);
        thumbnails.push_back(w.windowID);
        mostInFlight = std::max(mostInFlight, ++inFlight);
      }
      if (w.windowID == hangingWindow) hang.wait();
      std::this_thread::sleep_for(10ms);
      std::lock_guard lock(mutex);
      --inFlight;
      return "thumb" + std::to_string(w.windowID);
    };
    s.icon = [this](const WindowInfo& w) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      ++iconCalls[w.windowID];
      if (w.windowID == 21) return std::nullopt;  // the first window of "Chat" has none
      return "icon-of-" + w.owningApplication->applicationName;
    };
    s.thumbnailLimit = 200ms;
    return s;
  }
  void join() {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex);
        running.swap(threads);
      }
      if (running.empty()) return;
      for (auto& t : running) t.join();
    }
  }
  std::vector<std::thread> threads;
};

TEST(WindowsEvent, DescribesFourAtATimeWithThumbnailsAndOneIconPerApplication) {
  std::vector<WindowInfo> windows;
  for (std::uint32_t id = 1; id <= 10; ++id) windows.push_back(window(id, "Editor"));
  windows.push_back(window(21, "Chat", 400, 300, true, "a", 200));
  windows.push_back(window(22, "Chat", 400, 300, false, "b", 200));
  PictureLog log;
  const nlohmann::json event = windowsEvent(windows, log.services());
  log.join();

  EXPECT_EQ(event["event"], "windows");
  ASSERT_EQ(event["windows"].size(), 12u);
  EXPECT_LE(log.mostInFlight, 4);
  EXPECT_GE(log.mostInFlight, 2) << "descriptions run side by side";
  EXPECT_EQ(log.thumbnails.size(), 11u) << "no thumbnail for the window that is off screen";
  for (const auto& entry : event["windows"]) {
    const std::uint32_t id = entry["id"];
    EXPECT_EQ(entry.contains("thumbnail"), id != 22) << id;
    if (id != 22) {
      EXPECT_EQ(entry["thumbnail"], "thumb" + std::to_string(id));
    }
    EXPECT_EQ(entry["icon"], "icon-of-" + entry["appName"].get<std::string>()) << id;
  }
  // Editor's icon made once; Chat's first window has none, so its second one is asked.
  EXPECT_EQ(log.iconCalls, (std::map<std::uint32_t, int>{{1, 1}, {21, 1}, {22, 1}}));
  // On screen first: Chat (a) and the Editors by name, then Chat (b) off screen.
  EXPECT_EQ(event["windows"].back()["id"], 22);
  EXPECT_EQ(event["windows"].front()["appName"], "Chat");
}

TEST(WindowsEvent, AThumbnailThatHangsIsLeftOutAtTheLimit) {
  std::promise<void> release;
  std::shared_future<void> hang = release.get_future().share();
  const std::vector<WindowInfo> windows{window(1, "A"), window(2, "B")};
  PictureLog log;
  const auto start = std::chrono::steady_clock::now();
  const nlohmann::json event = windowsEvent(windows, log.services(hang, 1));
  const auto waited = std::chrono::steady_clock::now() - start;
  release.set_value();
  log.join();
  ASSERT_EQ(event["windows"].size(), 2u);
  EXPECT_FALSE(event["windows"][0].contains("thumbnail"));
  EXPECT_EQ(event["windows"][0]["id"], 1);
  EXPECT_EQ(event["windows"][1]["thumbnail"], "thumb2");
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
}

TEST(WindowsEvent, NoWindowsIsAnEmptyList) {
  PictureLog log;
  EXPECT_EQ(windowsEvent({}, log.services()),
            (nlohmann::json{{"event", "windows"}, {"windows", nlohmann::json::array()}}));
}

}  // namespace
}  // namespace otter::recorder
