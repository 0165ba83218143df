// The window stack read from a real X server with a real window manager.
#include <unistd.h>
#include <xcb/xcb.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/screen/shareable_content.h"
#include "recorder/discovery/window_stack.h"
#include "tests/support/x_server_suite.h"
#include "tests/support/x_test_server.h"

namespace otter::recorder {
namespace {

using namespace std::chrono_literals;
using otter::testing::eventually;
using otter::testing::findProgram;
using otter::testing::TestClient;
using otter::testing::TestWindowLook;
using otter::testing::XServer;

class WindowStackX11Test : public otter::testing::XServerSuite<WindowStackX11Test> {
 public:
  static otter::testing::XServerOptions serverOptions() {
    return {.width = 1920, .height = 1080, .windowManager = true};
  }

 protected:
  void SetUp() override {
    if (!findProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!findProgram("openbox")) GTEST_SKIP() << "openbox is not installed";
    ASSERT_NE(server_, nullptr) << startError_;
    auto connected = platform::connectShareableContent(server_->display());
    ASSERT_TRUE(
        std::holds_alternative<std::unique_ptr<platform::ShareableContentSource>>(connected))
        << std::get<std::string>(connected);
    source_ = std::move(std::get<std::unique_ptr<platform::ShareableContentSource>>(connected));
    client_ = std::make_unique<TestClient>(server_->display());
    ASSERT_TRUE(client_->ok());
  }

  void TearDown() override {
    for (const auto window : made_) client_->destroy(window);
  }

  std::optional<platform::WindowInfo> find(std::uint32_t id) const {
    const auto content = source_->content();
    if (!content) return std::nullopt;
    for (const auto& window : content->windows) {
      if (window.windowID == id) return window;
    }
    return std::nullopt;
  }

  // Makes a window and waits until it is on screen (and framed, when the manager decorates it).
  xcb_window_t shown(const TestWindowLook& look, bool decorated = true) {
    const auto window = client_->create(look);
    made_.push_back(window);
    EXPECT_TRUE(eventually([&] {
      const auto info = find(window);
      return info && info->onScreen && (!decorated || info->frame.width > look.width);
    })) << "window "
        << window << " was not shown";
    return window;
  }

  static const nlohmann::json* entryFor(const nlohmann::json& event, std::uint32_t id) {
    for (const auto& entry : event.at("windows")) {
      if (entry.at("id").get<std::uint32_t>() == id) return &entry;
    }
    return nullptr;
  }

  std::unique_ptr<platform::ShareableContentSource> source_;
  std::unique_ptr<TestClient> client_;
  std::vector<xcb_window_t> made_;
};

TEST_F(WindowStackX11Test, RecordableWindowsAreListedFrontmostFirst) {
  const auto back = shown({.netTitle = "Back", .windowClass = "OtterBack", .pid = 51001});
  const auto front = shown({.width = 500,
                            .height = 320,
                            .netTitle = "Front",
                            .windowClass = "OtterFront",
                            .pid = 51002});
  // 150 x 75 inside; with openbox's title bar and border still under 160 x 100.
  const auto small = shown(
      {.width = 150, .height = 75, .netTitle = "Small", .windowClass = "OtterSmall", .pid = 51003});
  client_->raise(back);
  client_->raise(front);
  client_->raise(small);
  ASSERT_TRUE(eventually([&] {
    const auto content = source_->content();
    return content && content->windows.size() >= 3 && content->windows[0].windowID == small &&
           content->windows[1].windowID == front && content->windows[2].windowID == back;
  }));

  const auto event = windowStack(*source_, 0);
  ASSERT_EQ(event.at("event"), "windows");
  const auto& entries = event.at("windows");
  ASSERT_GE(entries.size(), 2u) << event.dump();
  EXPECT_EQ(entries[0].at("id"), front) << event.dump();
  EXPECT_EQ(entries[1].at("id"), back) << event.dump();
  EXPECT_EQ(entryFor(event, small), nullptr) << event.dump();

  const auto frame = source_->windowBounds(front);
  ASSERT_TRUE(frame);
  EXPECT_GT(frame->height, 320);  // the title bar is part of the bounds
  const auto& entry = entries[0];
  EXPECT_EQ(entry.at("title"), "Front");
  EXPECT_EQ(entry.at("bundleId"), "OtterFront");
  EXPECT_EQ(entry.at("appName"), "OtterFront");
  EXPECT_EQ(entry.at("onScreen"), true);
  EXPECT_EQ(
      entry.at("bounds"),
      (nlohmann::json{
          {"x", frame->x}, {"y", frame->y}, {"width", frame->width}, {"height", frame->height}}));
}

TEST_F(WindowStackX11Test, DesktopPartsHiddenAndUnownedWindowsAreLeftOut) {
  const auto plain = shown({.netTitle = "Plain", .windowClass = "OtterPlain", .pid = 52001});
  const auto dock = shown({.width = 1920,
                           .height = 120,
                           .netTitle = "Panel",
                           .windowClass = "OtterPanel",
                           .pid = 52002,
                           .type = "_NET_WM_WINDOW_TYPE_DOCK"},
                          false);
  const auto unowned = shown({.netTitle = "Unowned", .windowClass = "OtterUnowned"});
  const auto excluded = shown({.netTitle = "Parent", .windowClass = "OtterParent", .pid = 52003});
  const auto self = shown({.netTitle = "Self",
                           .windowClass = "OtterSelf",
                           .pid = static_cast<std::uint32_t>(::getpid())});
  const auto clear =
      shown({.netTitle = "Clear", .windowClass = "OtterClear", .pid = 52004, .opacity = 0});
  const auto iconic = shown({.netTitle = "Iconic", .windowClass = "OtterIconic", .pid = 52005});
  client_->iconify(iconic);
  ASSERT_TRUE(eventually([&] {
    const auto info = find(iconic);
    return info && !info->onScreen;
  }));

  const auto event = windowStack(*source_, 52003);
  EXPECT_NE(entryFor(event, plain), nullptr) << event.dump();
  for (const auto left : {dock, unowned, excluded, self, clear, iconic}) {
    EXPECT_EQ(entryFor(event, left), nullptr) << "window " << left << " in " << event.dump();
  }
  // Without an exclusion, the parent's window is an ordinary one.
  EXPECT_NE(entryFor(windowStack(*source_, 0), excluded), nullptr);
}

}  // namespace
}  // namespace otter::recorder
