// The screen-cast portal over sd-bus. Each portal call answers with a Request object whose
// Response signal carries the result; the signal is subscribed to before the call, at the path
// the portal will use, so that a quick answer is not missed.
#include "platform/screen/screencast_portal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace otter::platform {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kSourceWindow = 2;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorMetadata = 4;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Calls that answer at once; Start waits on the user and has no limit.
constexpr std::uint64_t kCallTimeoutUs = 30'000'000;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error that frees itself.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
  std::string describe(int result) const {
    if (sd_bus_error_is_set(&error)) {
      return std::string(error.message ? error.message : error.name);
    }
    return std::strerror(-result);
  }
  bool is(const char* name) const { return sd_bus_error_has_name(&error, name); }
};

std::string randomToken() {
  std::random_device device;
  return "ottercap" + std::to_string(device() % 1'000'000'000u);
}

// ":1.42" becomes "1_42", as the portal names request and session paths.
std::string senderPart(const char* unique) {
  std::string sender = unique && *unique == ':' ? unique + 1 : (unique ? unique : "");
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return sender;
}

// Reads a variant holding a string or object path into `value`; skips anything else.
int readVariantText(sd_bus_message* m, std::string& value) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (contents && (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0)) {
    const char* text = nullptr;
    r = sd_bus_message_read(m, "v", contents, &text);
    if (r >= 0 && text) value = text;
    return r;
  }
  return sd_bus_message_skip(m, "v");
}

// Reads a variant holding two 32-bit integers.
int readVariantPair(sd_bus_message* m, std::optional<int>& a, std::optional<int>& b) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (contents && std::strcmp(contents, "(ii)") == 0) {
    std::int32_t first = 0, second = 0;
    r = sd_bus_message_read(m, "v", "(ii)", &first, &second);
    if (r >= 0) {
      a = first;
      b = second;
    }
    return r;
  }
  return sd_bus_message_skip(m, "v");
}

// What a Response signal said: 0 success, 1 cancelled by the user, 2 other failure.
struct Response {
  bool arrived = false;
  std::uint32_t code = 2;
  std::string sessionHandle;
  std::optional<ScreenCastStreamInfo> stream;
  std::optional<std::string> restoreToken;
  bool malformed = false;
};

int readStreams(sd_bus_message* m, Response& response) {
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r < 0) return r;
  r = sd_bus_message_enter_container(m, 'a', "(ua{sv})");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
    ScreenCastStreamInfo info;
    r = sd_bus_message_read(m, "u", &info.nodeId);
    if (r < 0) return r;
    r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      r = sd_bus_message_read(m, "s", &key);
      if (r < 0) return r;
      if (std::strcmp(key, "position") == 0) {
        r = readVariantPair(m, info.x, info.y);
      } else if (std::strcmp(key, "size") == 0) {
        r = readVariantPair(m, info.width, info.height);
      } else {
        r = sd_bus_message_skip(m, "v");
      }
      if (r < 0) return r;
      r = sd_bus_message_exit_container(m);
      if (r < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    // One source was asked for; the first stream is it.
    if (!response.stream) response.stream = info;
  }
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_exit_container(m);
}

int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& response = *static_cast<Response*>(userdata);
  response.arrived = true;
  int r = sd_bus_message_read(m, "u", &response.code);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r < 0) break;
    if (std::strcmp(key, "session_handle") == 0) {
      r = readVariantText(m, response.sessionHandle);
    } else if (std::strcmp(key, "restore_token") == 0) {
      std::string token;
      r = readVariantText(m, token);
      if (r >= 0 && !token.empty()) response.restoreToken = token;
    } else if (std::strcmp(key, "streams") == 0) {
      r = readStreams(m, response);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r < 0) response.malformed = true;
  return 0;
}

int onClosedSignal(sd_bus_message*, void* userdata, sd_bus_error*);

class PortalSession final : public ScreenCastSession {
 public:
  static std::variant<std::unique_ptr<ScreenCastSession>, ScreenCastFailure> open(
      const ScreenCastRequest& request) {
    auto session = std::unique_ptr<PortalSession>(new PortalSession);
    if (auto failure = session->begin(request)) return std::move(*failure);
    session->startWatching();
    return std::unique_ptr<ScreenCastSession>(std::move(session));
  }

  ~PortalSession() override {
    stopWatching();
    if (bus_ && !sessionHandle_.empty()) {
      BusError error;
      sd_bus_call_method(bus_.get(), kPortal, sessionHandle_.c_str(), kSession, "Close",
                         &error.error, nullptr, "");
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  const ScreenCastStreamInfo& stream() const override { return stream_; }
  const std::optional<std::string>& restoreToken() const override { return restoreToken_; }
  bool cursorMetadata() const override { return cursorMetadata_; }

  std::variant<int, std::string> openPipeWireRemote() override {
    std::lock_guard lock(busLock_);
    BusError error;
    sd_bus_message* raw = nullptr;
    const int r =
        sd_bus_call_method(bus_.get(), kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
                           &error.error, &raw, "oa{sv}", sessionHandle_.c_str(), 0);
    MessagePtr reply(raw);
    if (r < 0) return "OpenPipeWireRemote: " + error.describe(r);
    int fd = -1;
    if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) {
      return std::string("OpenPipeWireRemote answered without a descriptor");
    }
    // The message owns its descriptor.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return std::string("OpenPipeWireRemote: ") + std::strerror(errno);
    return own;
  }

  void onClosed(std::function<void()> closed) override {
    std::lock_guard lock(closedLock_);
    closed_ = std::move(closed);
  }

  void closedByDesktop() {
    std::function<void()> closed;
    {
      std::lock_guard lock(closedLock_);
      closed = std::exchange(closed_, nullptr);
    }
    ended_ = true;
    if (closed) closed();
  }

 private:
  PortalSession() = default;

  std::optional<ScreenCastFailure> begin(const ScreenCastRequest& request) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_user(&raw);
    bus_.reset(raw);
    if (r < 0) {
      return ScreenCastFailure{ScreenCastFailure::Kind::unavailable,
                               std::string("no session bus: ") + std::strerror(-r)};
    }
    const char* unique = nullptr;
    if ((r = sd_bus_get_unique_name(bus_.get(), &unique)) < 0) {
      return ScreenCastFailure{ScreenCastFailure::Kind::unavailable,
                               std::string("no session bus: ") + std::strerror(-r)};
    }
    sender_ = senderPart(unique);

    std::uint32_t version = 0;
    {
      BusError error;
      r = sd_bus_get_property_trivial(bus_.get(), kPortal, kPortalPath, kScreenCast, "version",
                                      &error.error, 'u', &version);
      if (r < 0) {
        return ScreenCastFailure{ScreenCastFailure::Kind::unavailable,
                                 "no screen-cast portal: " + error.describe(r)};
      }
    }
    std::uint32_t sourceTypes = kSourceMonitor;
    std::uint32_t cursorModes = 0;
    {
      BusError error;
      if (sd_bus_get_property_trivial(bus_.get(), kPortal, kPortalPath, kScreenCast,
                                      "AvailableSourceTypes", &error.error, 'u',
                                      &sourceTypes) < 0) {
        sourceTypes = kSourceMonitor;
      }
    }
    if (version >= 2) {
      BusError error;
      if (sd_bus_get_property_trivial(bus_.get(), kPortal, kPortalPath, kScreenCast,
                                      "AvailableCursorModes", &error.error, 'u',
                                      &cursorModes) < 0) {
        cursorModes = 0;
      }
    }
    const std::uint32_t type =
        request.type == ScreenCastSourceType::window ? kSourceWindow : kSourceMonitor;
    if (!(sourceTypes & type)) {
      return ScreenCastFailure{ScreenCastFailure::Kind::unsupported,
                               request.type == ScreenCastSourceType::window
                                   ? "the desktop's screen-cast portal cannot share single windows"
                                   : "the desktop's screen-cast portal cannot share screens"};
    }

    // CreateSession.
    {
      Response response;
      const std::string sessionToken = randomToken();
      auto failure = call("CreateSession", response, kCallTimeoutUs,
                          [&](sd_bus_message* m, const std::string& handleToken) {
                            return sd_bus_message_append(
                                m, "a{sv}", 2, "handle_token", "s", handleToken.c_str(),
                                "session_handle_token", "s", sessionToken.c_str());
                          });
      if (failure) return failure;
      if (response.code != 0 || response.sessionHandle.empty()) {
        return ScreenCastFailure{
            ScreenCastFailure::Kind::refused,
            "the portal did not create a session (response " + std::to_string(response.code) + ")"};
      }
      sessionHandle_ = response.sessionHandle;
      // Closed may come at any time from now on.
      sd_bus_slot* slot = nullptr;
      if (sd_bus_match_signal(bus_.get(), &slot, kPortal, sessionHandle_.c_str(), kSession,
                              "Closed", onClosedSignal, this) >= 0) {
        closedSlot_.reset(slot);
      }
    }

    // SelectSources: the cursor as metadata beside the pictures when the portal offers that (the
    // pointer's place and shape without drawing it), else hidden, else the least it offers; kept
    // until revoked, with the last token when there is one.
    std::uint32_t cursorMode = 0;
    if (cursorModes & kCursorMetadata) {
      cursorMode = kCursorMetadata;
    } else if (cursorModes & kCursorHidden) {
      cursorMode = kCursorHidden;
    } else {
      for (std::uint32_t mode = 1; mode <= 4 && !cursorMode; mode <<= 1) {
        if (cursorModes & mode) cursorMode = mode;
      }
    }
    const bool persist = version >= 4;
    const auto selectSources =
        [&](const std::optional<std::string>& token) -> std::optional<ScreenCastFailure> {
      Response response;
      auto failure =
          call("SelectSources", response, kCallTimeoutUs,
               [&](sd_bus_message* m, const std::string& handleToken) {
                 int r = sd_bus_message_append(m, "o", sessionHandle_.c_str());
                 if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
                 if (r >= 0)
                   r = sd_bus_message_append(m, "{sv}", "handle_token", "s", handleToken.c_str());
                 if (r >= 0) r = sd_bus_message_append(m, "{sv}", "types", "u", type);
                 if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
                 if (r >= 0 && cursorMode) {
                   r = sd_bus_message_append(m, "{sv}", "cursor_mode", "u", cursorMode);
                 }
                 if (r >= 0 && persist) {
                   r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", kPersistUntilRevoked);
                 }
                 if (r >= 0 && token) {
                   r = sd_bus_message_append(m, "{sv}", "restore_token", "s", token->c_str());
                 }
                 if (r >= 0) r = sd_bus_message_close_container(m);
                 return r;
               });
      if (failure) return failure;
      if (response.code != 0) {
        return ScreenCastFailure{ScreenCastFailure::Kind::refused,
                                 response.code == 1 ? "the source choice was cancelled"
                                                    : "the portal refused the source (response " +
                                                          std::to_string(response.code) + ")"};
      }
      return std::nullopt;
    };
    std::optional<std::string> token;
    if (persist && request.restoreToken && !request.restoreToken->empty()) {
      token = request.restoreToken;
    }
    auto failure = selectSources(token);
    // A token the portal does not take (damaged, or from another desktop) only means the chooser
    // appears again.
    if (failure && token && failure->kind != ScreenCastFailure::Kind::unavailable) {
      failure = selectSources(std::nullopt);
    }
    if (failure) return failure;

    // Start: the chooser, unless the token names the source.
    {
      Response response;
      auto failure =
          call("Start", response, 0, [&](sd_bus_message* m, const std::string& handleToken) {
            return sd_bus_message_append(m, "osa{sv}", sessionHandle_.c_str(), "", 1,
                                         "handle_token", "s", handleToken.c_str());
          });
      if (failure) return failure;
      if (response.code != 0) {
        return ScreenCastFailure{ScreenCastFailure::Kind::refused,
                                 response.code == 1
                                     ? "the screen sharing was cancelled"
                                     : "the desktop did not start the screen sharing (response " +
                                           std::to_string(response.code) + ")"};
      }
      if (!response.stream || response.malformed) {
        return ScreenCastFailure{ScreenCastFailure::Kind::refused,
                                 "the desktop started the screen sharing without a stream"};
      }
      stream_ = *response.stream;
      restoreToken_ = response.restoreToken;
    }
    cursorMetadata_ = cursorMode == kCursorMetadata;
    return std::nullopt;
  }

  // Calls `method` of the ScreenCast interface with the arguments `append` adds (given the
  // handle token) and waits for its Response, up to `timeoutUs` (0: no limit).
  template <typename Append>
  std::optional<ScreenCastFailure> call(const char* method, Response& response,
                                        std::uint64_t timeoutUs, Append append) {
    const std::string handleToken = randomToken();
    const std::string requestPath =
        std::string(kPortalPath) + "/request/" + sender_ + "/" + handleToken;
    sd_bus_slot* rawSlot = nullptr;
    int r = sd_bus_match_signal(bus_.get(), &rawSlot, kPortal, requestPath.c_str(), kRequest,
                                "Response", onResponse, &response);
    SlotPtr slot(rawSlot);
    if (r < 0) return busFailure(method, r, "");

    sd_bus_message* rawCall = nullptr;
    r = sd_bus_message_new_method_call(bus_.get(), &rawCall, kPortal, kPortalPath, kScreenCast,
                                       method);
    MessagePtr message(rawCall);
    if (r >= 0) r = append(message.get(), handleToken);
    if (r < 0) return busFailure(method, r, "");
    BusError error;
    sd_bus_message* rawReply = nullptr;
    r = sd_bus_call(bus_.get(), message.get(), kCallTimeoutUs, &error.error, &rawReply);
    MessagePtr reply(rawReply);
    if (r < 0) {
      return ScreenCastFailure{error.is("org.freedesktop.DBus.Error.ServiceUnknown") ||
                                       error.is("org.freedesktop.DBus.Error.UnknownMethod")
                                   ? ScreenCastFailure::Kind::unavailable
                                   : ScreenCastFailure::Kind::refused,
                               std::string(method) + ": " + error.describe(r)};
    }
    // Portals before version 0.9 chose their own request path.
    const char* handle = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &handle) >= 0 && handle && requestPath != handle &&
        !response.arrived) {
      slot.reset();
      r = sd_bus_match_signal(bus_.get(), &rawSlot, kPortal, handle, kRequest, "Response",
                              onResponse, &response);
      slot.reset(rawSlot);
      if (r < 0) return busFailure(method, r, "");
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
    while (!response.arrived) {
      r = sd_bus_process(bus_.get(), nullptr);
      if (r < 0) return busFailure(method, r, "the session bus went away: ");
      if (r > 0) continue;
      std::uint64_t wait = UINT64_MAX;
      if (timeoutUs) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          return ScreenCastFailure{ScreenCastFailure::Kind::refused,
                                   std::string(method) + ": the portal did not answer"};
        }
        wait = static_cast<std::uint64_t>(left.count());
      }
      r = sd_bus_wait(bus_.get(), wait);
      if (r < 0 && r != -EINTR) return busFailure(method, r, "the session bus went away: ");
    }
    return std::nullopt;
  }

  static ScreenCastFailure busFailure(const char* method, int r, const std::string& prefix) {
    return ScreenCastFailure{ScreenCastFailure::Kind::unavailable,
                             std::string(method) + ": " + prefix + std::strerror(-r)};
  }

  // The session's thread: handles the bus (the Closed signal) until the session is released.
  void startWatching() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::thread([this] { watch(); });
  }

  void stopWatching() {
    if (!watcher_.joinable()) return;
    stop_ = true;
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]]
      auto written = ::write(wakeFd_, &one, sizeof one);
    watcher_.join();
  }

  void watch() {
    while (!stop_) {
      {
        std::lock_guard lock(busLock_);
        int r;
        while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        if (r < 0) {
          // The bus itself is gone: the portal ends every session of a client that left.
          if (!ended_) closedByDesktop();
          return;
        }
      }
      pollfd fds[2] = {
          {sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0},
          {wakeFd_, POLLIN, 0}};
      // sd-bus only sets a time-out while a call of ours waits for its reply, which does not
      // happen here; a second is a safe bound either way.
      std::uint64_t timeout = UINT64_MAX;
      sd_bus_get_timeout(bus_.get(), &timeout);
      if (::poll(fds, 2, timeout == UINT64_MAX ? -1 : 1000) < 0 && errno != EINTR) return;
    }
  }

  BusPtr bus_;
  std::string sender_;
  std::string sessionHandle_;
  SlotPtr closedSlot_;
  ScreenCastStreamInfo stream_;
  bool cursorMetadata_ = false;
  std::optional<std::string> restoreToken_;

  std::mutex busLock_;  // the bus is used by one thread at a time
  std::mutex closedLock_;
  std::function<void()> closed_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> stop_{false};
  int wakeFd_ = -1;
  std::thread watcher_;
};

int onClosedSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
  static_cast<PortalSession*>(userdata)->closedByDesktop();
  return 0;
}

}  // namespace

std::variant<std::unique_ptr<ScreenCastSession>, ScreenCastFailure> ScreenCastSession::open(
    const ScreenCastRequest& request) {
  return PortalSession::open(request);
}

}  // namespace otter::platform
