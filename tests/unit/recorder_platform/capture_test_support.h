// What the X11 capture stream tests share: a private X server (with a window manager when asked),
// a log of the delivered frames, colour sampling and a stream wired to both.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/host_clock.h"

namespace otter::platform::capture_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 720;
inline constexpr std::int64_t kMs = 1'000'000;

inline std::optional<fs::path> findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return std::nullopt;
}

// Waits until the server has done everything `connection` asked so far.
inline void roundTrip(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

inline bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (test()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return test();
}

// A program started for a test, in its own process group, stopped with the group.
class ChildProgram {
 public:
  ChildProgram() = default;
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram() { stop(); }

  // Standard output and error go to `log`; `keepFd` stays open in the child.
  bool start(const fs::path& program, std::vector<std::string> args,
             std::vector<std::string> environment, const fs::path& directory, const fs::path& log,
             int keepFd = -1) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // A test binary that dies without its teardown takes the child with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Other tests of this binary block or ignore signals; the child must see SIGTERM.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (logFd >= 0) {
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
      }
      for (auto& entry : environment) ::putenv(entry.data());
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      if (i == 499) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::kill(-pid_, SIGKILL);  // anything it left behind
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct XServerOptions {
  std::vector<std::string> extraArguments = {};
  bool windowManager = false;  // openbox, framing the windows that are not override-redirect
};

// A private Xvfb on a free display number, in its own scratch directory.
class XServer {
 public:
  // Nothing when Xvfb (or the window manager asked for) is not installed; throws when one is but
  // does not come up.
  static std::unique_ptr<XServer> start(const XServerOptions& options = {}) {
    const auto xvfb = findProgram("Xvfb");
    const auto openbox = findProgram("openbox");
    if (!xvfb || (options.windowManager && !openbox)) return nullptr;
    auto server = std::unique_ptr<XServer>(new XServer);
    std::string pattern = (fs::temp_directory_path() / "capture_xvfb_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    server->directory_ = pattern;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args{
        "Xvfb",
        "-displayfd",
        std::to_string(fds[1]),
        "-screen",
        "0",
        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
        "-nolisten",
        "tcp",
        "-noreset"};
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    const bool started = server->xvfb_.start(*xvfb, args, {}, server->directory_,
                                             server->directory_ / "xvfb.log", fds[1]);
    ::close(fds[1]);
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
    server->display_ = ":" + number.substr(0, number.find('\n'));

    if (options.windowManager) {
      const std::string home = server->directory_.string();
      server->windowManager_.start(
          *openbox, {"openbox", "--sm-disable"},
          {"DISPLAY=" + server->display_, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
           "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"},
          server->directory_, server->directory_ / "openbox.log");
      if (!server->waitForWindowManager()) {
        throw std::runtime_error("openbox did not start on " + server->display_);
      }
    }
    return server;
  }

  ~XServer() {
    if (probeConnection_) xcb_disconnect(probeConnection_);
    windowManager_.stop();
    xvfb_.stop();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  const std::string& display() const { return display_; }

  void kill(int signal) {
    if (signal == SIGKILL) {
      ::kill(xvfb_.pid(), SIGKILL);
      ::waitpid(xvfb_.pid(), nullptr, 0);
    }
    xvfb_.stop();
  }

 private:
  XServer() = default;

  // openbox announces itself before it has finished starting and drops the map requests it gets
  // meanwhile: a probe window is mapped until it is framed.
  bool waitForWindowManager() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    bool framed = false;
    for (int attempt = 0; attempt < 60 && !framed; ++attempt) {
      xcb_map_window(c, probe);
      xcb_flush(c);
      framed = eventually(
          [&] {
            auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
            const bool reparented = tree && tree->parent != root;
            std::free(tree);
            return reparented;
          },
          500ms);
    }
    xcb_destroy_window(c, probe);
    roundTrip(c);
    // The connection stays open: a client connecting next would otherwise make its first window
    // with the probe's id, which the window manager may still hold on to.
    probeConnection_ = c;
    return framed;
  }

  fs::path directory_;
  std::string display_;
  xcb_connection_t* probeConnection_ = nullptr;
  ChildProgram xvfb_;
  ChildProgram windowManager_;
};

struct FrameRecord {
  CaptureFrameStatus status;
  std::int64_t time;
  std::int64_t receivedAt;
  int width = 0;
  int height = 0;
};

// Everything the stream delivered, in order. Only the latest complete picture is kept, unless
// the test asks to hold every picture.
class FrameLog {
 public:
  void add(VideoFrame frame, CaptureFrameStatus status) {
    std::lock_guard lock(mutex_);
    FrameRecord record{status, frame.presentationTime, hostNowNanoseconds()};
    if (frame.picture) {
      record.width = frame.picture->width();
      record.height = frame.picture->height();
      if (holdAll_) held_.push_back(frame.picture);
      latest_ = std::move(frame.picture);
    }
    records_.push_back(record);
    changed_.notify_all();
  }

  void holdAll(bool hold) {
    std::lock_guard lock(mutex_);
    holdAll_ = hold;
    if (!hold) {
      held_.clear();
      latest_.reset();
    }
  }

  std::vector<FrameRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }

  // Waits until a record from index `from` on satisfies `test`; its index.
  std::optional<std::size_t> waitFor(std::size_t from,
                                     const std::function<bool(const FrameRecord&)>& test,
                                     std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < records_.size(); ++i) {
        if (test(records_[i])) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::optional<std::size_t> waitForComplete(std::size_t from,
                                             std::chrono::milliseconds limit = 3000ms) {
    return waitFor(
        from, [](const FrameRecord& r) { return r.status == CaptureFrameStatus::complete; }, limit);
  }

  // Waits until `count` records exist.
  bool waitForCount(std::size_t count, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return records_.size() >= count; });
  }

  std::shared_ptr<const Nv12Picture> latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FrameRecord> records_;
  std::shared_ptr<const Nv12Picture> latest_;
  std::vector<std::shared_ptr<const Nv12Picture>> held_;
  bool holdAll_ = false;
};

struct Yuv {
  int y;
  int u;
  int v;
};

inline Yuv sample(const Nv12Picture& picture, int x, int y) {
  const std::uint8_t* chroma = picture.chroma() + (y / 2) * picture.chromaStride() + (x / 2) * 2;
  return {picture.luma()[y * picture.lumaStride() + x], chroma[0], chroma[1]};
}

inline bool near(Yuv got, Yuv expected) {
  return std::abs(got.y - expected.y) <= 2 && std::abs(got.u - expected.u) <= 2 &&
         std::abs(got.v - expected.v) <= 2;
}

inline void expectColour(const Nv12Picture& picture, int x, int y, Yuv expected, const char* what) {
  const Yuv got = sample(picture, x, y);
  EXPECT_NEAR(got.y, expected.y, 2) << what << " Y at " << x << "," << y;
  EXPECT_NEAR(got.u, expected.u, 2) << what << " U at " << x << "," << y;
  EXPECT_NEAR(got.v, expected.v, 2) << what << " V at " << x << "," << y;
}

// BT.709, video range.
inline constexpr Yuv kBlack{16, 128, 128};
inline constexpr Yuv kWhite{235, 128, 128};
inline constexpr Yuv kRed{63, 102, 240};
inline constexpr Yuv kGreen{173, 42, 26};
inline constexpr Yuv kBlue{32, 240, 118};

inline std::optional<CaptureError> await(const std::function<void(CaptureCompletion)>& call) {
  std::promise<std::optional<CaptureError>> done;
  auto result = done.get_future();
  call([&done](std::optional<CaptureError> error) { done.set_value(std::move(error)); });
  if (result.wait_for(10s) != std::future_status::ready) {
    return CaptureError{"no completion within 10 s"};
  }
  return result.get();
}

inline CaptureFilter wholeScreen() {
  return {{0, 0, kScreenWidth, kScreenHeight}, {}};
}

inline CaptureStreamConfig sized(int width, int height) {
  CaptureStreamConfig config;
  config.width = width;
  config.height = height;
  return config;
}

// A stream on the test server delivering into a FrameLog on its own output queue.
struct Capture {
  Capture(const std::string& display, const CaptureFilter& filter,
          const CaptureStreamConfig& config) {
    CaptureStreamCallbacks callbacks;
    callbacks.output = [this](VideoFrame frame, CaptureFrameStatus status) {
      log.add(std::move(frame), status);
    };
    callbacks.stoppedWithError = [this](const CaptureError& error) {
      std::lock_guard lock(errorMutex);
      stoppedWith = error;
      errorSignal.notify_all();
    };
    auto created = createX11CaptureStream(display, filter, config, queue, std::move(callbacks));
    if (auto* error = std::get_if<CaptureError>(&created)) {
      throw std::runtime_error("create: " + error->description);
    }
    stream = std::move(std::get<std::unique_ptr<CaptureStream>>(created));
  }

  std::optional<CaptureError> start() {
    return await([&](CaptureCompletion done) { stream->start(std::move(done)); });
  }
  std::optional<CaptureError> stop() {
    return await([&](CaptureCompletion done) { stream->stop(std::move(done)); });
  }
  std::optional<CaptureError> update(const CaptureStreamConfig& config) {
    return await(
        [&](CaptureCompletion done) { stream->updateConfiguration(config, std::move(done)); });
  }
  std::optional<CaptureError> update(const CaptureFilter& filter) {
    return await([&](CaptureCompletion done) { stream->updateFilter(filter, std::move(done)); });
  }

  FrameLog log;
  std::mutex errorMutex;
  std::condition_variable errorSignal;
  std::optional<CaptureError> stoppedWith;
  SerialQueue queue{"test.capture"};
  std::unique_ptr<CaptureStream> stream;  // after what its callbacks use
};

}  // namespace otter::platform::capture_test
