// Which input monitor a recording uses: the X display's, or on a Wayland session (where an X
// client sees only XWayland's pointer and input) the stream's pointer with the input devices.
#include <utility>
#include <variant>

#include "platform/core/session_type.h"
#include "platform/input/input_monitor.h"

namespace otter::platform {

std::unique_ptr<InputMonitor> connectInputMonitor(
    std::shared_ptr<const PointerSource> streamPointer) {
  if (isWaylandSession()) return createWaylandInputMonitor(std::move(streamPointer));
  auto created = createX11InputMonitor();
  if (auto* monitor = std::get_if<std::unique_ptr<InputMonitor>>(&created)) {
    return std::move(*monitor);
  }
  return nullptr;
}

}  // namespace otter::platform
