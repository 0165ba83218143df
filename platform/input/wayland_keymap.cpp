#include "platform/input/wayland_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/core/file_descriptor.h"

namespace otter::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Disconnect {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayPtr = std::unique_ptr<wl_display, Disconnect>;

template <typename Proxy, void (*Destroy)(Proxy*)>
struct DestroyProxy {
  void operator()(Proxy* proxy) const { Destroy(proxy); }
};
using RegistryPtr = std::unique_ptr<wl_registry, DestroyProxy<wl_registry, wl_registry_destroy>>;
using SeatPtr = std::unique_ptr<wl_seat, DestroyProxy<wl_seat, wl_seat_destroy>>;
using KeyboardPtr = std::unique_ptr<wl_keyboard, DestroyProxy<wl_keyboard, wl_keyboard_destroy>>;
using CallbackPtr = std::unique_ptr<wl_callback, DestroyProxy<wl_callback, wl_callback_destroy>>;

// Our own connection to the socket $WAYLAND_DISPLAY names. (wl_display_connect would take over a
// WAYLAND_SOCKET meant for someone else.)
DisplayPtr connectToCompositor() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return nullptr;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return nullptr;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return nullptr;
  }
  // Owns the descriptor from here on, failing or not.
  return DisplayPtr(wl_display_connect_to_fd(fd.release()));
}

// Waits for the compositor to have handled every request sent so far; false when it has not by
// `deadline` or the connection failed.
bool roundTrip(wl_display* display, Clock::time_point deadline) {
  bool done = false;
  static const wl_callback_listener kListener = {
      .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  const CallbackPtr callback(wl_display_sync(display));
  if (!callback) return false;
  wl_callback_add_listener(callback.get(), &kListener, &done);
  while (!done) {
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
      continue;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{.fd = wl_display_get_fd(display), .events = POLLIN, .revents = 0};
    const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
    if (polled <= 0) {
      wl_display_cancel_read(display);
      if (polled < 0 && errno == EINTR) continue;
      return false;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
      return false;
    }
  }
  return true;
}

struct Answers {
  SeatPtr seat;
  bool keyboard = false;
  std::optional<std::string> keymap;
};

const wl_registry_listener kRegistryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t) {
          auto& answers = *static_cast<Answers*>(data);
          if (answers.seat || std::strcmp(interface, wl_seat_interface.name) != 0) return;
          answers.seat.reset(
              static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

const wl_seat_listener kSeatListener = {
    .capabilities =
        [](void* data, wl_seat*, std::uint32_t capabilities) {
          static_cast<Answers*>(data)->keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        },
    .name = [](void*, wl_seat*, const char*) {},
};

const wl_keyboard_listener kKeyboardListener = {
    .keymap =
        [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
          const FileDescriptor owned(fd);
          if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) return;
          // Private: a compositor may hand every client the same sealed file.
          void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
          if (mapped == MAP_FAILED) return;
          const char* text = static_cast<const char*>(mapped);
          static_cast<Answers*>(data)->keymap = std::string(text, ::strnlen(text, size));
          ::munmap(mapped, size);
        },
    .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t) {},
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

}  // namespace

std::optional<std::string> compositorKeymap(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const DisplayPtr display = connectToCompositor();
  if (!display) return std::nullopt;
  Answers answers;
  const RegistryPtr registry(wl_display_get_registry(display.get()));
  if (!registry) return std::nullopt;
  wl_registry_add_listener(registry.get(), &kRegistryListener, &answers);
  if (!roundTrip(display.get(), deadline) || !answers.seat) return std::nullopt;
  wl_seat_add_listener(answers.seat.get(), &kSeatListener, &answers);
  if (!roundTrip(display.get(), deadline) || !answers.keyboard) return std::nullopt;
  const KeyboardPtr keyboard(wl_seat_get_keyboard(answers.seat.get()));
  if (!keyboard) return std::nullopt;
  wl_keyboard_add_listener(keyboard.get(), &kKeyboardListener, &answers);
  if (!roundTrip(display.get(), deadline)) return std::nullopt;
  return std::move(answers.keymap);
}

}  // namespace otter::platform
