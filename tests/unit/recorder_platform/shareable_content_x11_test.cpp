#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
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
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shareable_content.h"

namespace otter::platform {
namespace {

using namespace std::chrono_literals;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// A child in its own process group, so that stopping it stops whatever it started.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // `keepFd` stays open in the child; every other descriptor but the standard ones is closed on
  // exec, and the standard ones lead to /dev/null.
  bool start(std::vector<std::string> argv, std::vector<std::string> extraEnv, int keepFd = -1) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // A test binary that dies without its teardown takes the server with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The test binary blocks termination signals in all its threads; the child must not.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
      for (auto& entry : extraEnv) ::putenv(entry.data());
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);  // anything it left behind
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};

// An X server with a window manager, private to this test suite.
class XServer {
 public:
  // Empty when the server or the window manager did not come up; `error` says why.
  static std::unique_ptr<XServer> start(std::string& error) {
    auto server = std::unique_ptr<XServer>(new XServer);
    char pattern[] = "/tmp/ottercap-x11-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error = "no temporary directory";
      return nullptr;
    }
    server->dir_ = pattern;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error = "no pipe";
      return nullptr;
    }
    const bool started =
        server->xvfb_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                             "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                            {}, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    while (started && ::poll(&readable, 1, 10000) == 1) {
      char ch = 0;
      if (::read(fds[0], &ch, 1) != 1 || ch == '\n') break;
      number += ch;
    }
    ::close(fds[0]);
    if (number.empty()) {
      error = "Xvfb did not report a display";
      return nullptr;
    }
    server->display_ = ":" + number;

    const std::string home = server->dir_.string();
    server->openbox_.start(
        {"openbox", "--sm-disable"},
        {"DISPLAY=" + server->display_, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
         "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"});
    if (!server->waitForWindowManager()) {
      error = "openbox did not start on " + server->display_;
      return nullptr;
    }
    return server;
  }

  ~XServer() {
    openbox_.stop();
    xvfb_.stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& display() const { return display_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  XServer() = default;

  bool waitForWindowManager() {
    std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(display_.c_str(), nullptr));
    if (xcb_connection_has_error(c.get())) return false;
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    const std::string_view name = "_NET_SUPPORTING_WM_CHECK";
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter<xcb_intern_atom_reply_t>> atom(
        xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, name.size(), name.data()),
                              nullptr));
    if (!atom) return false;
    const bool announced = eventually(
        [&] {
          std::unique_ptr<xcb_get_property_reply_t, FreeDeleter<xcb_get_property_reply_t>> reply(
              xcb_get_property_reply(
                  c.get(), xcb_get_property(c.get(), 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                  nullptr));
          return reply && xcb_get_property_value_length(reply.get()) == 4;
        },
        30s);
    if (!announced) return false;
    // openbox announces itself before it has finished starting and drops the map requests it
    // gets meanwhile: map a probe window until it is framed.
    const xcb_window_t probe = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, probe, root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    bool framed = false;
    for (int attempt = 0; attempt < 60 && !framed; ++attempt) {
      xcb_map_window(c.get(), probe);
      xcb_flush(c.get());
      framed = eventually(
          [&] {
            std::unique_ptr<xcb_query_tree_reply_t, FreeDeleter<xcb_query_tree_reply_t>> tree(
                xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), probe), nullptr));
            return tree && tree->parent != root;
          },
          500ms);
    }
    xcb_destroy_window(c.get(), probe);
    xcb_flush(c.get());
    return framed;
  }

  std::filesystem::path dir_;
  std::string display_;
  ChildProcess xvfb_;
  ChildProcess openbox_;
};

struct TestWindowLook {
  int width = 400;
  int height = 300;
  std::optional<std::string> netTitle = std::nullopt;    // _NET_WM_NAME
  std::optional<std::string> plainTitle = std::nullopt;  // WM_NAME
  std::optional<std::string> windowClass = std::nullopt;
  std::optional<std::uint32_t> pid = std::nullopt;
  std::optional<std::string> type = std::nullopt;  // a _NET_WM_WINDOW_TYPE_* atom name
  std::optional<std::uint32_t> opacity = std::nullopt;
};

// The windows of the "applications" under test, made on a connection of their own.
class TestClient {
 public:
  explicit TestClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_.get())).data->root;
  }

  bool ok() const { return !xcb_connection_has_error(c_.get()); }

  xcb_atom_t atom(std::string_view name) {
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter<xcb_intern_atom_reply_t>> reply(
        xcb_intern_atom_reply(c_.get(), xcb_intern_atom(c_.get(), 0, name.size(), name.data()),
                              nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  xcb_window_t create(const TestWindowLook& look) {
    const xcb_window_t window = xcb_generate_id(c_.get());
    const std::uint32_t values[] = {0x336699};
    xcb_create_window(c_.get(), XCB_COPY_FROM_PARENT, window, root_, 0, 0, look.width, look.height,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      values);
    if (look.netTitle) setBytes(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *look.netTitle);
    if (look.plainTitle) setBytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *look.plainTitle);
    if (look.windowClass) {
      const std::string instance = "instance";
      setBytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
               instance + '\0' + *look.windowClass + '\0');
    }
    if (look.pid) setWord(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, *look.pid);
    if (look.type) setWord(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, atom(*look.type));
    if (look.opacity) {
      setWord(window, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, *look.opacity);
    }
    xcb_map_window(c_.get(), window);
    sync();
    return window;
  }

  void move(xcb_window_t window, int x, int y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(c_.get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
  }

  void raise(xcb_window_t window) {
    const std::uint32_t values[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c_.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, values);
    sync();
  }

  void iconify(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;  // IconicState
    xcb_send_event(c_.get(), 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
  }

  void sendToDesktop(xcb_window_t window, std::uint32_t desktop) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_WM_DESKTOP");
    message.data.data32[0] = desktop;
    message.data.data32[1] = 2;
    xcb_send_event(c_.get(), 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
  }

  void unmap(xcb_window_t window) {
    xcb_unmap_window(c_.get(), window);
    sync();
  }

  void destroy(xcb_window_t window) {
    xcb_destroy_window(c_.get(), window);
    sync();
  }

  // The window manager's frame around `window`, from the server's own geometry of it.
  std::optional<ScreenRect> managerFrame(xcb_window_t window) {
    std::unique_ptr<xcb_query_tree_reply_t, FreeDeleter<xcb_query_tree_reply_t>> tree(
        xcb_query_tree_reply(c_.get(), xcb_query_tree(c_.get(), window), nullptr));
    if (!tree || tree->parent == root_) return std::nullopt;
    std::unique_ptr<xcb_get_geometry_reply_t, FreeDeleter<xcb_get_geometry_reply_t>> geometry(
        xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), tree->parent), nullptr));
    if (!geometry) return std::nullopt;
    const double border = geometry->border_width;
    return ScreenRect{static_cast<double>(geometry->x), static_cast<double>(geometry->y),
                      geometry->width + 2 * border, geometry->height + 2 * border};
  }

 private:
  void setBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& v) {
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, window, property, type, 8, v.size(),
                        v.data());
  }
  void setWord(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t value) {
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, window, property, type, 32, 1, &value);
  }
  // Returns once the server has handled every request sent so far.
  void sync() {
    std::free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
  }

  std::unique_ptr<xcb_connection_t, Disconnect> c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

class ShareableContentX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!onPath("Xvfb")) return;
    server_ = XServer::start(startError_).release();
    if (server_ != nullptr) {
      // Desktop entries of this test only: the user's data directory is the server's.
      ::setenv("XDG_DATA_HOME", (server_->dir() / "data").c_str(), 1);
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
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

  static XServer* server_;
  static std::string startError_;
  std::unique_ptr<ShareableContentSource> source_;
  std::unique_ptr<TestClient> client_;
  std::vector<xcb_window_t> made_;
};

XServer* ShareableContentX11Test::server_ = nullptr;
std::string ShareableContentX11Test::startError_;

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
  EXPECT_EQ(display.bounds, (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_EQ(display.pixelWidth, 1920);
  EXPECT_EQ(display.pixelHeight, 1080);
}

TEST_F(ShareableContentX11Test, ExtraMonitorsAreDisplaysOfTheirOwn) {
  if (!onPath("xrandr")) GTEST_SKIP() << "xrandr is not installed";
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
  EXPECT_EQ(left->bounds, (ScreenRect{0, 0, 960, 1080}));
  EXPECT_EQ(right->bounds, (ScreenRect{960, 0, 960, 1080}));
  EXPECT_EQ(right->pixelWidth, 960);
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
  const auto frame = client_->managerFrame(window);
  ASSERT_TRUE(frame) << "the window manager did not reparent the window";
  EXPECT_EQ(info->frame, *frame);
  // Decorations: a title bar above the 500 x 320 client area.
  EXPECT_GT(info->frame.height, 320);
  EXPECT_GE(info->frame.width, 500);
  EXPECT_EQ(source_->windowBounds(window), info->frame);
}

TEST_F(ShareableContentX11Test, TitleApplicationAndProcessAreRead) {
  std::filesystem::create_directories(server_->dir() / "data/applications");
  std::ofstream(server_->dir() / "data/applications/org.example.otter-notes.desktop")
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
