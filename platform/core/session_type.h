// Which kind of desktop session the program runs in.
#pragma once

namespace otter::platform {

// WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE says wayland. There an X client sees only
// XWayland: none of the Wayland windows, nor the desktop's pointer and input.
bool isWaylandSession();

}  // namespace otter::platform
