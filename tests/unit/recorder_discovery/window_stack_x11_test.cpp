// The window stack read from a real X server with a real window manager.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shareable_content.h"
#include "recorder/discovery/window_stack.h"

namespace otter::recorder {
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

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// A child in its own process group, so that stopping it stops whatever it started.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // `keepFd` stays open in the child; the standard descriptors lead to /dev/null.
  bool start(std::vector<std::string> argv, std::vector<std::string> extraEnv, int keepFd = -1) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test binary that dies takes the server with it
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
        ::kill(-pid_, SIGKILL);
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

// Xvfb with openbox, private to this test suite.
class XServer {
 public:
  // Empty when the server or the window manager did not come up; `error` says why.
  static std::unique_ptr<XServer> start(std::string& error) {
    auto server = std::unique_ptr<XServer>(new XServer);
    char pattern[] = "/tmp/ottercap-stack-XXXXXX";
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

 private:
  XServer() = default;

  // openbox announces itself before it manages windows and drops map requests meanwhile: map a
  // probe window until it gets a frame.
  bool waitForWindowManager() {
    Connection c(xcb_connect(display_.c_str(), nullptr));
    if (xcb_connection_has_error(c.get())) return false;
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    const xcb_window_t probe = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, probe, root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    bool framed = false;
    for (int attempt = 0; attempt < 60 && !framed; ++attempt) {
      xcb_map_window(c.get(), probe);
      xcb_flush(c.get());
      framed = eventually(
          [&] {
            Reply<xcb_query_tree_reply_t> tree(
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
  std::string title;
  std::string windowClass;
  std::optional<std::uint32_t> pid = std::nullopt;
  std::optional<std::string> type = std::nullopt;  // a _NET_WM_WINDOW_TYPE_* atom name
  std::optional<std::uint32_t> opacity = std::nullopt;
};

// Windows of pretend applications, on a connection of their own.
class TestClient {
 public:
  explicit TestClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_.get())).data->root;
  }

  bool ok() const { return !xcb_connection_has_error(c_.get()); }

  xcb_window_t create(const TestWindowLook& look) {
    const xcb_window_t window = xcb_generate_id(c_.get());
    const std::uint32_t values[] = {0x336699};
    xcb_create_window(c_.get(), XCB_COPY_FROM_PARENT, window, root_, 0, 0, look.width, look.height,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      values);
    setBytes(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), look.title);
    setBytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
             std::string("instance") + '\0' + look.windowClass + '\0');
    if (look.pid) setWord(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, *look.pid);
    if (look.type) setWord(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, atom(*look.type));
    if (look.opacity) {
      setWord(window, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, *look.opacity);
    }
    xcb_map_window(c_.get(), window);
    sync();
    return window;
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

  void destroy(xcb_window_t window) {
    xcb_destroy_window(c_.get(), window);
    sync();
  }

 private:
  xcb_atom_t atom(std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c_.get(), xcb_intern_atom(c_.get(), 0, name.size(), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  void setBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& v) {
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, window, property, type, 8, v.size(),
                        v.data());
  }
  void setWord(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t value) {
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, window, property, type, 32, 1, &value);
  }
  // Returns once the server has handled every request sent so far.
  void sync() {
    Reply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
  }

  Connection c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

class WindowStackX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!onPath("Xvfb") || !onPath("openbox")) return;
    server_ = XServer::start(startError_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!onPath("openbox")) GTEST_SKIP() << "openbox is not installed";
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

  static XServer* server_;
  static std::string startError_;
  std::unique_ptr<platform::ShareableContentSource> source_;
  std::unique_ptr<TestClient> client_;
  std::vector<xcb_window_t> made_;
};

XServer* WindowStackX11Test::server_ = nullptr;
std::string WindowStackX11Test::startError_;

TEST_F(WindowStackX11Test, RecordableWindowsAreListedFrontmostFirst) {
  const auto back = shown({.title = "Back", .windowClass = "OtterBack", .pid = 51001});
  const auto front = shown(
      {.width = 500, .height = 320, .title = "Front", .windowClass = "OtterFront", .pid = 51002});
  // 150 x 75 inside; with openbox's title bar and border still under 160 x 100.
  const auto small = shown(
      {.width = 150, .height = 75, .title = "Small", .windowClass = "OtterSmall", .pid = 51003});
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
  const auto plain = shown({.title = "Plain", .windowClass = "OtterPlain", .pid = 52001});
  const auto dock = shown({.width = 1920,
                           .height = 120,
                           .title = "Panel",
                           .windowClass = "OtterPanel",
                           .pid = 52002,
                           .type = "_NET_WM_WINDOW_TYPE_DOCK"},
                          false);
  const auto unowned = shown({.title = "Unowned", .windowClass = "OtterUnowned"});
  const auto excluded = shown({.title = "Parent", .windowClass = "OtterParent", .pid = 52003});
  const auto self = shown(
      {.title = "Self", .windowClass = "OtterSelf", .pid = static_cast<std::uint32_t>(::getpid())});
  const auto clear =
      shown({.title = "Clear", .windowClass = "OtterClear", .pid = 52004, .opacity = 0});
  const auto iconic = shown({.title = "Iconic", .windowClass = "OtterIconic", .pid = 52005});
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
