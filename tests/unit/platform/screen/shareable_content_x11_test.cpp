#include <unistd.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/screen/shareable_content.h"
#include "tests/support/x_server_suite.h"
#include "tests/support/x_test_server.h"

namespace otter::platform {
namespace {

using namespace std::chrono_literals;
using otter::testing::eventually;
using otter::testing::findProgram;
using otter::testing::TestClient;
using otter::testing::TestWindowLook;
using otter::testing::XReply;
using otter::testing::XServer;

// The window manager's frame around `window`, from the server's own geometry of it.
std::optional<Rect> managerFrame(TestClient& client, xcb_window_t window) {
  xcb_connection_t* c = client.connection();
  const XReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree || tree->parent == client.root()) return std::nullopt;
  const XReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, tree->parent), nullptr));
  if (!geometry) return std::nullopt;
  const double border = geometry->border_width;
  return Rect{static_cast<double>(geometry->x), static_cast<double>(geometry->y),
              geometry->width + 2 * border, geometry->height + 2 * border};
}

class ShareableContentX11Test : public otter::testing::XServerSuite<ShareableContentX11Test> {
 public:
  static otter::testing::XServerOptions serverOptions() {
    return {.width = 1920, .height = 1080, .windowManager = true};
  }

 protected:
  static void SetUpTestSuite() {
    XServerSuite::SetUpTestSuite();
    if (server_) {
      // Desktop entries of this test only: the user's data directory is the server's.
      ::setenv("XDG_DATA_HOME", (server_->directory() / "data").c_str(), 1);
    }
  }

  void SetUp() override {
    if (!findProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NE(server_, nullptr) << startError_;
    auto connected = connectShareableContent(server_->display());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShareableContentSource>>(connected))
        << std::get<std::string>(connected);
    source_ = std::move(std::get<std::unique_ptr<ShareableContentSource>>(connected));
    client_ = std::make_unique<TestClient>(server_->display());
    ASSERT_TRUE(client_->ok());
  }

  void TearDown() override {
    for (const auto window : made_) client_->destroy(window);
  }

  std::optional<WindowInfo> find(std::uint32_t id) const {
    const auto content = source_->content();
    if (!content) return std::nullopt;
    for (const auto& window : content->windows) {
      if (window.windowID == id) return window;
    }
    return std::nullopt;
  }

  // Position of `id` in the front-to-back list; -1 when it is not listed.
  int position(std::uint32_t id) const {
    const auto content = source_->content();
    if (!content) return -1;
    for (std::size_t i = 0; i < content->windows.size(); ++i) {
      if (content->windows[i].windowID == id) return static_cast<int>(i);
    }
    return -1;
  }

  bool inFront(std::uint32_t front, std::uint32_t back) const {
    const int a = position(front);
    const int b = position(back);
    return a >= 0 && b >= 0 && a < b;
  }

  // Makes a window and waits until the window manager has framed it.
  xcb_window_t managed(const TestWindowLook& look, bool decorated = true) {
    const auto window = client_->create(look);
    made_.push_back(window);
    EXPECT_TRUE(eventually([&] {
      const auto info = find(window);
      return info && info->onScreen && (!decorated || info->frame.width > look.width);
    })) << "window "
        << window << " was not managed";
    return window;
  }

  std::unique_ptr<ShareableContentSource> source_;
  std::unique_ptr<TestClient> client_;
  std::vector<xcb_window_t> made_;
};

TEST(ShareableContentConnectTest, UnreachableDisplayGivesAMessage) {
  auto connected = connectShareableContent(std::string("otter-no-such-host/unix:4093"));
  ASSERT_TRUE(std::holds_alternative<std::string>(connected));
  EXPECT_NE(std::get<std::string>(connected).find("otter-no-such-host/unix:4093"),
            std::string::npos);
}

TEST_F(ShareableContentX11Test, OneDisplayIsTheMainDisplayAtFullSize) {
  const auto content = source_->content();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->displays.size(), 1u);
  const auto& display = content->displays.front();
  EXPECT_NE(display.displayID, 0u);
  EXPECT_EQ(display.displayID, source_->mainDisplayID());
  EXPECT_EQ(display.bounds, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(display.modePixels, (PixelSize{1920, 1080}));
}

TEST_F(ShareableContentX11Test, ExtraMonitorsAreDisplaysOfTheirOwn) {
  if (!findProgram("xrandr")) GTEST_SKIP() << "xrandr is not installed";
  const auto mainID = source_->mainDisplayID();
  const std::string xrandr = "xrandr --display " + server_->display();
  ASSERT_EQ(
      std::system(
          (xrandr + " --setmonitor otter-left 960/254x1080/286+0+0 screen >/dev/null").c_str()),
      0);
  ASSERT_EQ(
      std::system(
          (xrandr + " --setmonitor otter-right 960/254x1080/286+960+0 none >/dev/null").c_str()),
      0);
  const auto content = source_->content();
  std::system((xrandr + " --delmonitor otter-left >/dev/null 2>&1").c_str());
  std::system((xrandr + " --delmonitor otter-right >/dev/null 2>&1").c_str());

  ASSERT_TRUE(content);
  ASSERT_EQ(content->displays.size(), 2u);
  const auto left = std::find_if(content->displays.begin(), content->displays.end(),
                                 [](const DisplayInfo& d) { return d.name == "otter-left"; });
  const auto right = std::find_if(content->displays.begin(), content->displays.end(),
                                  [](const DisplayInfo& d) { return d.name == "otter-right"; });
  ASSERT_NE(left, content->displays.end());
  ASSERT_NE(right, content->displays.end());
  EXPECT_EQ(left->bounds, (Rect{0, 0, 960, 1080}));
  EXPECT_EQ(right->bounds, (Rect{960, 0, 960, 1080}));
  EXPECT_EQ(right->modePixels, (PixelSize{960, 1080}));
  // The monitor on the output keeps the output's identifier, so the main display is still found.
  EXPECT_EQ(left->displayID, mainID);
  EXPECT_NE(right->displayID, left->displayID);
  EXPECT_NE(right->displayID, 0u);
}

TEST_F(ShareableContentX11Test, WindowsAreListedFrontToBack) {
  const auto a = managed({.netTitle = "A", .windowClass = "OtterA", .pid = 41001});
  const auto b = managed({.netTitle = "B", .windowClass = "OtterB", .pid = 41002});
  client_->raise(a);
  EXPECT_TRUE(eventually([&] { return inFront(a, b); }));
  client_->raise(b);
  EXPECT_TRUE(eventually([&] { return inFront(b, a); }));
}

TEST_F(ShareableContentX11Test, FrameIsTheWindowManagersFrame) {
  const auto window = managed({.width = 500, .height = 320, .netTitle = "Framed"});
  const auto info = find(window);
  ASSERT_TRUE(info);
  const auto frame = managerFrame(*client_, window);
  ASSERT_TRUE(frame) << "the window manager did not reparent the window";
  EXPECT_EQ(info->frame, *frame);
  // Decorations: a title bar above the 500 x 320 client area.
  EXPECT_GT(info->frame.height, 320);
  EXPECT_GE(info->frame.width, 500);
  EXPECT_EQ(source_->windowBounds(window), info->frame);
}

TEST_F(ShareableContentX11Test, TitleApplicationAndProcessAreRead) {
  std::filesystem::create_directories(server_->directory() / "data/applications");
  std::ofstream(server_->directory() / "data/applications/org.example.otter-notes.desktop")
      << "[Desktop Entry]\nType=Application\nName=Otter Notes\nStartupWMClass=OtterNotes\n"
         "[Desktop Action New]\nName=New note\n";

  const auto utf8 = managed({.netTitle = "메모 – 회의록",
                             .plainTitle = "fallback",
                             .windowClass = "OtterNotes",
                             .pid = 42001});
  const auto plain =
      managed({.plainTitle = "xterm-like", .windowClass = "OtterTerm", .pid = 42002});
  const auto second = managed({.netTitle = "second", .windowClass = "OtterTerm", .pid = 42002});
  const auto nameless =
      managed({.netTitle = "no class", .pid = static_cast<std::uint32_t>(::getpid())});
  const auto orphan = managed({.netTitle = "no pid", .windowClass = "OtterOrphan"});

  const auto content = source_->content();
  ASSERT_TRUE(content);
  const auto get = [&](xcb_window_t id) {
    const auto it = std::find_if(content->windows.begin(), content->windows.end(),
                                 [&](const WindowInfo& w) { return w.windowID == id; });
    EXPECT_NE(it, content->windows.end());
    return it == content->windows.end() ? WindowInfo{} : *it;
  };

  const auto notes = get(utf8);
  EXPECT_EQ(notes.title, "메모 – 회의록");
  ASSERT_TRUE(notes.owningApplication);
  EXPECT_EQ(notes.owningApplication->processID, 42001);
  EXPECT_EQ(notes.owningApplication->bundleIdentifier, "OtterNotes");
  EXPECT_EQ(notes.owningApplication->applicationName, "Otter Notes");

  const auto term = get(plain);
  EXPECT_EQ(term.title, "xterm-like");
  ASSERT_TRUE(term.owningApplication);
  EXPECT_EQ(term.owningApplication->bundleIdentifier, "OtterTerm");
  EXPECT_EQ(term.owningApplication->applicationName, "OtterTerm");
  EXPECT_EQ(get(second).owningApplication, term.owningApplication);

  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  const auto self = get(nameless);
  ASSERT_TRUE(self.owningApplication);
  EXPECT_EQ(self.owningApplication->bundleIdentifier, "");
  EXPECT_EQ(self.owningApplication->applicationName, comm);

  EXPECT_FALSE(get(orphan).owningApplication);
  EXPECT_EQ(get(orphan).title, "no pid");

  // One application per process, whatever the number of its windows.
  std::vector<std::int32_t> pids;
  for (const auto& application : content->applications) pids.push_back(application.processID);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 42002), 1);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 42001), 1);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), ::getpid()), 1);
}

// Titles and classes reach the parent as JSON text, so every encoding ends as valid UTF-8.
TEST_F(ShareableContentX11Test, NamesAreAlwaysValidUtf8) {
  struct Case {
    TestWindowLook look;
    std::string title;
    std::string bundleIdentifier;
  };
  const Case cases[] = {
      {{.plainTitle = "Caf\xe9", .windowClass = "Z\xfcrich", .pid = 47001},
       "Caf\u00e9",
       "Z\u00fcrich"},
      {{.netTitle = "ab\xff"
                    "cd",
        .pid = 47002},
       "ab\ufffd"
       "cd",
       ""},
      {{.netTitle = "\xec\x95", .pid = 47003}, "\ufffd\ufffd", ""},
      {{.netTitle = "\xc0\xaf", .pid = 47004}, "\ufffd\ufffd", ""},
      {{.netTitle = "", .plainTitle = "only WM_NAME", .pid = 47005}, "only WM_NAME", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto window = managed(c.look);
    const auto info = find(window);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, c.title);
    ASSERT_TRUE(info->owningApplication);
    if (!c.bundleIdentifier.empty()) {
      EXPECT_EQ(info->owningApplication->bundleIdentifier, c.bundleIdentifier);
    }
  }
}

TEST_F(ShareableContentX11Test, WindowBoundsFollowAMoveAndEndWithTheWindow) {
  const auto window = managed({.width = 400, .height = 300, .netTitle = "Moving"});
  const auto before = source_->windowBounds(window);
  ASSERT_TRUE(before);
  client_->move(window, 333, 222);
  EXPECT_TRUE(eventually([&] {
    const auto now = source_->windowBounds(window);
    return now && now->x == 333 && now->y == 222;
  })) << "bounds stayed at "
      << before->x << "," << before->y;
  const auto after = source_->windowBounds(window);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width, before->width);
  EXPECT_EQ(after->height, before->height);
  EXPECT_EQ(find(window)->frame, *after);

  client_->destroy(window);
  made_.clear();
  EXPECT_FALSE(source_->windowBounds(window));
  EXPECT_TRUE(eventually([&] { return !find(window); }));
}

TEST_F(ShareableContentX11Test, ActivatingAnApplicationRaisesItsTopMostWindow) {
  const auto upper = managed({.netTitle = "upper", .windowClass = "OtterA", .pid = 43001});
  const auto lower = managed({.netTitle = "lower", .windowClass = "OtterA", .pid = 43001});
  const auto other = managed({.netTitle = "other", .windowClass = "OtterB", .pid = 43002});
  client_->raise(lower);
  client_->raise(upper);
  client_->raise(other);
  ASSERT_TRUE(eventually([&] { return inFront(other, upper) && inFront(upper, lower); }));

  EXPECT_TRUE(source_->activateApplication(43001));
  EXPECT_TRUE(eventually([&] { return position(upper) == 0; }));
  EXPECT_TRUE(inFront(upper, other));
  EXPECT_TRUE(inFront(other, lower));

  EXPECT_FALSE(source_->activateApplication(43999));
}

TEST_F(ShareableContentX11Test, WindowTypesGiveLayers) {
  struct Case {
    const char* type;
    bool layerZero;
  };
  const Case cases[] = {
      {nullptr, true},
      {"_NET_WM_WINDOW_TYPE_NORMAL", true},
      {"_NET_WM_WINDOW_TYPE_DIALOG", true},
      {"_NET_WM_WINDOW_TYPE_DOCK", false},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", false},
      {"_NET_WM_WINDOW_TYPE_MENU", false},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type != nullptr ? c.type : "no type");
    TestWindowLook look{.netTitle = "typed", .pid = 44001};
    if (c.type != nullptr) look.type = c.type;
    const auto window = client_->create(look);
    made_.push_back(window);
    ASSERT_TRUE(eventually([&] { return find(window).has_value(); }));
    EXPECT_EQ(find(window)->layer == kNormalWindowLayer, c.layerZero) << find(window)->layer;
  }
}

TEST_F(ShareableContentX11Test, HiddenWindowsAreNotOnScreen) {
  const auto shown = managed({.netTitle = "shown", .pid = 45001});
  const auto iconic = managed({.netTitle = "iconic", .pid = 45001});
  const auto withdrawn = managed({.netTitle = "withdrawn", .pid = 45001});
  const auto elsewhere = managed({.netTitle = "elsewhere", .pid = 45001});
  client_->iconify(iconic);
  client_->sendToDesktop(elsewhere, 1);
  client_->unmap(withdrawn);
  EXPECT_TRUE(eventually([&] {
    const auto info = find(iconic);
    return info && !info->onScreen;
  }));
  EXPECT_TRUE(eventually([&] {
    const auto info = find(elsewhere);
    return info && !info->onScreen;
  }));
  EXPECT_TRUE(eventually([&] { return !find(withdrawn); }));
  EXPECT_TRUE(find(shown)->onScreen);
}

TEST_F(ShareableContentX11Test, OpacityIsReadAndDefaultsToOpaque) {
  const auto half = managed({.netTitle = "half", .pid = 46001, .opacity = 0x80000000u});
  const auto plain = managed({.netTitle = "plain", .pid = 46001});
  EXPECT_NEAR(find(half)->alpha, 0.5, 1e-6);
  EXPECT_EQ(find(plain)->alpha, 1.0);
}

}  // namespace
}  // namespace otter::platform
