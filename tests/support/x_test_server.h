// A private X server for tests: Xvfb on a free display, openbox on it when asked, windows of
// pretend applications, and the small helpers that go with them (programs on PATH, child
// processes, round trips, waiting for a condition).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_directory.h"

namespace otter::testing {

inline constexpr int kDefaultScreenWidth = 1280;
inline constexpr int kDefaultScreenHeight = 720;

// Where `name` is found on PATH, when it is there and executable.
inline std::optional<std::filesystem::path> findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    if (!directory.empty()) {
      auto candidate = std::filesystem::path(directory) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Polls `predicate` every 10 ms until it holds or `limit` has passed; whether it held.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

struct XDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XConnection = std::unique_ptr<xcb_connection_t, XDisconnect>;

struct XFree {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using XReply = std::unique_ptr<T, XFree>;

// Waits until the server has done everything `connection` asked so far.
inline void roundTrip(xcb_connection_t* connection) {
  XReply<xcb_get_input_focus_reply_t>(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// A program started for a test, in its own process group, stopped with the group.
class ChildProgram {
 public:
  ChildProgram() = default;
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram() { stop(); }

  // Runs `program` in `directory` with `environment` laid over the test's own. Standard input
  // reads /dev/null, standard output and error go to `log` (to /dev/null when it is empty);
  // `keepFd` stays open in the child.
  bool start(const std::filesystem::path& program, std::vector<std::string> args,
             const std::vector<std::string>& environment, const std::filesystem::path& directory,
             const std::filesystem::path& log, int keepFd = -1) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Made before the fork: the child of a threaded test binary should only exec.
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view existing(*entry);
      const auto equals = existing.find('=');
      const auto name = existing.substr(0, equals == std::string_view::npos ? equals : equals + 1);
      bool replaced = false;
      for (const auto& extra : environment) replaced = replaced || extra.starts_with(name);
      if (!replaced) entries.emplace_back(existing);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string output = log.empty() ? std::string("/dev/null") : log.string();

    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // A test binary that dies without its teardown takes the child with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Test binaries block or ignore signals in their threads; the child must see SIGTERM.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      const int input = ::open("/dev/null", O_RDONLY);
      if (input >= 0) ::dup2(input, 0);
      const int logFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (logFd >= 0) {
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
      }
      if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
      if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    return true;
  }

  // SIGTERM to the group, SIGKILL after 5 s, and SIGKILL to whatever the program left behind.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i == 499) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct XServerOptions {
  int width = kDefaultScreenWidth;
  int height = kDefaultScreenHeight;
  std::vector<std::string> extraArguments = {};  // added to Xvfb's command line
  bool windowManager = false;  // openbox, framing the windows that are not override-redirect
};

// A private Xvfb on a free display number, with its own scratch directory (which is also the
// window manager's home).
class XServer {
 public:
  // Nothing when Xvfb (or the window manager asked for) is not installed; throws when one is but
  // does not come up.
  static std::unique_ptr<XServer> start(const XServerOptions& options = {}) {
    const auto xvfb = findProgram("Xvfb");
    const auto openbox = findProgram("openbox");
    if (!xvfb || (options.windowManager && !openbox)) return nullptr;
    auto server = std::unique_ptr<XServer>(new XServer);
    server->startXvfb(*xvfb, options);
    if (options.windowManager) server->startWindowManager(*openbox);
    return server;
  }

  // For a suite's set-up: the server, or nothing with `error` saying why.
  static std::unique_ptr<XServer> start(const XServerOptions& options, std::string& error) {
    try {
      auto server = start(options);
      if (!server) {
        error = findProgram("Xvfb") ? "openbox is not installed" : "Xvfb is not installed";
      }
      return server;
    } catch (const std::exception& failure) {
      error = failure.what();
      return nullptr;
    }
  }

  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() {
    probe_.reset();
    windowManager_.stop();
    xvfb_.stop();
  }

  const std::string& display() const { return display_; }
  const std::filesystem::path& directory() const { return directory_.path(); }

  // Ends the server: with SIGKILL at once, otherwise as ChildProgram::stop does.
  void kill(int signal) {
    if (signal == SIGKILL) {
      ::kill(xvfb_.pid(), SIGKILL);
      ::waitpid(xvfb_.pid(), nullptr, 0);
    }
    xvfb_.stop();
  }

 private:
  XServer() : directory_("otter_xvfb") {}

  void startXvfb(const std::filesystem::path& program, const XServerOptions& options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args{
        "Xvfb",
        "-displayfd",
        std::to_string(fds[1]),
        "-screen",
        "0",
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
        "-nolisten",
        "tcp",
        "-noreset"};
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    const bool started =
        xvfb_.start(program, args, {}, directory(), directory() / "xvfb.log", fds[1]);
    ::close(fds[1]);
    // Xvfb writes the display number it took, and a newline, once it accepts connections.
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    while (started && number.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) > 0) {
      char buffer[32];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  void startWindowManager(const std::filesystem::path& program) {
    const std::string home = directory().string();
    windowManager_.start(
        program, {"openbox", "--sm-disable"},
        {"DISPLAY=" + display_, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
         "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"},
        directory(), directory() / "openbox.log");
    if (!waitForWindowManager()) throw std::runtime_error("openbox did not start on " + display_);
  }

  bool waitForWindowManager() {
    XConnection connection(xcb_connect(display_.c_str(), nullptr));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::string_view name = "_NET_SUPPORTING_WM_CHECK";
    const XReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr));
    if (!atom) return false;
    const bool announced = eventually(
        [&] {
          const XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
              c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
          return reply && xcb_get_property_value_length(reply.get()) == 4;
        },
        std::chrono::seconds(30));
    if (!announced) return false;
    // openbox announces itself before it has finished starting and drops the map requests it gets
    // meanwhile: a probe window is mapped until it is framed.
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    bool framed = false;
    for (int attempt = 0; attempt < 60 && !framed; ++attempt) {
      xcb_map_window(c, probe);
      xcb_flush(c);
      framed = eventually(
          [&] {
            const XReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr));
            return tree && tree->parent != root;
          },
          std::chrono::milliseconds(500));
    }
    xcb_destroy_window(c, probe);
    roundTrip(c);
    // The connection stays open: a client connecting next would otherwise make its first window
    // with the probe's id, which the window manager may still hold on to.
    probe_ = std::move(connection);
    return framed;
  }

  TempDirectory directory_;
  std::string display_;
  ChildProgram xvfb_;
  ChildProgram windowManager_;
  XConnection probe_;
};

// How a pretend application's window looks to the window manager and to window lists; a
// property left empty is not set.
struct TestWindowLook {
  int width = 400;
  int height = 300;
  std::optional<std::string> netTitle = std::nullopt;     // _NET_WM_NAME
  std::optional<std::string> plainTitle = std::nullopt;   // WM_NAME
  std::optional<std::string> windowClass = std::nullopt;  // WM_CLASS, after instance "instance"
  std::optional<std::uint32_t> pid = std::nullopt;        // _NET_WM_PID
  std::optional<std::string> type = std::nullopt;         // a _NET_WM_WINDOW_TYPE_* atom name
  std::optional<std::uint32_t> opacity = std::nullopt;    // _NET_WM_WINDOW_OPACITY
};

// The windows of pretend applications, made on a connection of their own. Every request returns
// once the server has handled it.
class TestClient {
 public:
  explicit TestClient(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (ok()) root_ = xcb_setup_roots_iterator(xcb_get_setup(c())).data->root;
  }

  bool ok() const { return !xcb_connection_has_error(connection_.get()); }
  xcb_connection_t* connection() const { return connection_.get(); }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(std::string_view name) {
    const XReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c(), xcb_intern_atom(c(), 0, name.size(), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // A mapped top-level window at (0, 0).
  xcb_window_t create(const TestWindowLook& look) {
    const xcb_window_t window = xcb_generate_id(c());
    const std::uint32_t values[] = {0x336699};
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, root_, 0, 0, look.width, look.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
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
    xcb_map_window(c(), window);
    roundTrip(c());
    return window;
  }

  void move(xcb_window_t window, int x, int y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    roundTrip(c());
  }

  void raise(xcb_window_t window) {
    const std::uint32_t values[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_STACK_MODE, values);
    roundTrip(c());
  }

  void iconify(xcb_window_t window) {
    sendToWindowManager(window, atom("WM_CHANGE_STATE"), {3 /* IconicState */});
  }

  void sendToDesktop(xcb_window_t window, std::uint32_t desktop) {
    sendToWindowManager(window, atom("_NET_WM_DESKTOP"), {desktop, 2 /* from a pager */});
  }

  void unmap(xcb_window_t window) {
    xcb_unmap_window(c(), window);
    roundTrip(c());
  }

  void destroy(xcb_window_t window) {
    xcb_destroy_window(c(), window);
    roundTrip(c());
  }

 private:
  xcb_connection_t* c() const { return connection_.get(); }

  void setBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& v) {
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, property, type, 8, v.size(), v.data());
  }
  void setWord(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t value) {
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, property, type, 32, 1, &value);
  }

  // A client message about `window` to the root, where the window manager listens.
  void sendToWindowManager(xcb_window_t window, xcb_atom_t type,
                           std::initializer_list<std::uint32_t> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::size_t i = 0;
    for (const auto word : data) message.data.data32[i++] = word;
    xcb_send_event(c(), 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    roundTrip(c());
  }

  XConnection connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

}  // namespace otter::testing
