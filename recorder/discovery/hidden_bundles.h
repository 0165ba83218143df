// Applications that make up the desktop's own interface: their windows are never offered for
// recording.
#pragma once

#include <array>
#include <string_view>

namespace otter::recorder {

// The application identifiers the parent knows these processes by. No X11 window class takes
// this form; docks, panels and desktops are left out there by their window type instead.
inline constexpr std::array<std::string_view, 8> kHiddenBundles = {
    "com.apple.dock",
    "com.apple.controlcenter",
    "com.apple.notificationcenterui",
    "com.apple.WindowManager",
    "com.apple.Spotlight",
    "com.apple.systemuiserver",
    "com.apple.wallpaper.agent",
    "com.apple.TextInputMenuAgent",
};

// Exact comparison, case included.
bool isHiddenBundle(std::string_view bundleIdentifier);

}  // namespace otter::recorder
