#include "platform/input/keymap_choice.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/input/xkb_keys.h"
#include "tests/support/seen_input.h"
#include "tests/support/temp_directory.h"

namespace otter::platform {
namespace {

using otter::testing::ScopedVariable;
using otter::testing::TempDirectory;

// What the keys in the places of Q and Y type with `keymap`.
std::string typedByQAndY(xkb_keymap* keymap) {
  if (!keymap) return "(no keymap)";
  const XkbStatePtr state(xkb_state_new(keymap));
  std::string typed;
  for (const xkb_keycode_t key : {16 + 8, 21 + 8}) {
    char text[8] = {};
    xkb_state_key_get_utf8(state.get(), key, text, sizeof text);
    typed += text;
  }
  return typed;
}

std::string keymapText(const char* layout) {
  const XkbContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  const xkb_rule_names names{
      .rules = nullptr, .model = nullptr, .layout = layout, .variant = nullptr, .options = nullptr};
  const XkbKeymapPtr keymap(xkb_keymap_new_from_names(context.get(), &names, {}));
  const std::unique_ptr<char, decltype(&std::free)> text(
      xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
  return text.get();
}

// A compositor with one seat whose keyboard has `keymap`, on a socket in a folder of its own.
class StandInCompositor {
 public:
  explicit StandInCompositor(std::string keymap) : keymap_(std::move(keymap)) {
    display_ = wl_display_create();
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket().c_str());
    ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listening, 4);
    wl_display_add_socket_fd(display_, listening);
    wl_global_create(display_, &wl_seat_interface, 1, this, &StandInCompositor::bindSeat);
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      while (!done_) {
        wl_event_loop_dispatch(loop, 20);
        wl_display_flush_clients(display_);
      }
    });
  }
  ~StandInCompositor() {
    done_ = true;
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }

  std::string socket() const { return (folder_ / "wayland-test").string(); }

 private:
  static void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    static const struct wl_seat_interface kSeat = {
        .get_pointer = [](wl_client*, wl_resource*, std::uint32_t) {},
        .get_keyboard =
            [](wl_client* client, wl_resource* seat, std::uint32_t id) {
              auto* self = static_cast<StandInCompositor*>(wl_resource_get_user_data(seat));
              wl_resource* keyboard = wl_resource_create(client, &wl_keyboard_interface, 1, id);
              const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
              const auto size = self->keymap_.size() + 1;
              if (::write(fd, self->keymap_.c_str(), size) == static_cast<ssize_t>(size)) {
                wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                        static_cast<std::uint32_t>(size));
              }
              ::close(fd);
            },
        .get_touch = [](wl_client*, wl_resource*, std::uint32_t) {},
        .release = [](wl_client*, wl_resource* seat) { wl_resource_destroy(seat); },
    };
    wl_resource* seat =
        wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(seat, &kSeat, data, nullptr);
    wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER);
  }

  std::string keymap_;
  TempDirectory folder_{"wayland_keymap"};
  wl_display* display_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(KeymapChoiceTest, VariablesThenTheCompositorsKeymapThenTheDefault) {
  const StandInCompositor compositor(keymapText("fr"));
  const struct {
    std::optional<std::string> layoutVariable;
    std::optional<std::string> waylandDisplay;
    std::string typed;
  } cases[] = {
      {"de", compositor.socket(), "qz"},          // the variables win
      {std::nullopt, compositor.socket(), "ay"},  // the compositor's French keymap
      {"", compositor.socket(), "ay"},            // an empty variable names nothing
      {std::nullopt, std::nullopt, "qy"},         // xkbcommon's default
      {std::nullopt, "/nonexistent/wayland-9", "qy"},
  };
  for (const auto& c : cases) {
    const ScopedVariable layout("XKB_DEFAULT_LAYOUT", c.layoutVariable);
    const ScopedVariable wayland("WAYLAND_DISPLAY", c.waylandDisplay);
    const XkbContextPtr context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    const XkbKeymapPtr keymap = chooseKeymap(context.get());
    EXPECT_EQ(typedByQAndY(keymap.get()), c.typed)
        << c.layoutVariable.value_or("(unset)") << " " << c.waylandDisplay.value_or("(unset)");
  }
}

}  // namespace
}  // namespace otter::platform
