// The input monitor of a Wayland session. A Wayland client may not read the global pointer or
// other applications' input: the pointer comes from the screen-cast stream, which reports it
// beside its pictures, and buttons and keys from the input devices themselves.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/input/evdev_input.h"
#include "platform/input/input_monitor.h"
#include "platform/input/x11_cursor_theme.h"

namespace otter::platform {
namespace {

// Compositors size the cursor as libXcursor does for X clients ($XCURSOR_THEME, $XCURSOR_SIZE),
// 24 when nothing says otherwise.
constexpr int kDefaultCursorSize = 24;

CursorSignatures themeSignatures() {
  x11::CursorThemeSources sources;
  if (const char* theme = std::getenv("XCURSOR_THEME")) sources.themeVariable = theme;
  if (const char* size = std::getenv("XCURSOR_SIZE")) sources.sizeVariable = size;
  x11::CursorTheme theme = x11::chooseCursorTheme(sources);
  if (theme.size <= 0) theme.size = kDefaultCursorSize;
  return {.text = x11::themeCursorShape({"xterm", "text", "ibeam"}, theme),
          .pointer = x11::themeCursorShape({"hand2", "pointer", "hand1", "pointing_hand"}, theme)};
}

class WaylandInputMonitor final : public InputMonitor {
 public:
  WaylandInputMonitor(std::shared_ptr<const PointerSource> pointer,
                      const std::filesystem::path& devices)
      : pointer_(std::move(pointer)), devices_(devices) {}

  std::optional<PointerPosition> pointer() override {
    if (!pointer_) return std::nullopt;
    return pointer_->pointer();
  }

  std::optional<CursorShape> currentCursor() override {
    if (!pointer_) return std::nullopt;
    return pointer_->cursor();
  }

  CursorSignatures cursorSignatures() override { return themeSignatures(); }

  bool seesKeys() const override { return devices_.seesKeys(); }

  bool seesPointer() const override { return pointer_ != nullptr; }

  void start(MainLoop& loop, InputEvents events) override {
    try {
      devices_.start(loop, std::move(events));
    } catch (const std::system_error&) {
      // Without the devices the recording still has its pointer and its picture.
    }
  }

  void stop() override { devices_.stop(); }

 private:
  const std::shared_ptr<const PointerSource> pointer_;
  EvdevInput devices_;
};

}  // namespace

std::unique_ptr<InputMonitor> createWaylandInputMonitor(
    std::shared_ptr<const PointerSource> pointer, const std::string& devices) {
  return std::make_unique<WaylandInputMonitor>(std::move(pointer), devices);
}

}  // namespace otter::platform
