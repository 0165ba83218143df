// What can be recorded on the screen: displays, application windows and their applications, read
// from the window system; plus the window queries and the activation the recorder needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/rect.h"

namespace otter::platform {

struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct DisplayInfo {
  std::uint32_t displayID = 0;
  std::string name;
  // Global points.
  Rect bounds;
  // Pixel size of the display's current mode, when it has one.
  std::optional<PixelSize> modePixels;

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct ApplicationInfo {
  std::int32_t processID = 0;
  // The window class; empty when the window names none.
  std::string bundleIdentifier;
  std::string applicationName;

  friend bool operator==(const ApplicationInfo&, const ApplicationInfo&) = default;
};

// Window layers: ordinary application windows and their dialogs are on layer 0; the values of the
// other layers only order them.
inline constexpr std::int32_t kNormalWindowLayer = 0;
inline constexpr std::int32_t kDesktopWindowLayer = -2147483623;
inline constexpr std::int32_t kFloatingWindowLayer = 3;
inline constexpr std::int32_t kDockWindowLayer = 20;
inline constexpr std::int32_t kMainMenuWindowLayer = 24;
inline constexpr std::int32_t kNotificationWindowLayer = 25;
inline constexpr std::int32_t kPopUpMenuWindowLayer = 101;

struct WindowInfo {
  std::uint32_t windowID = 0;
  std::string title;
  // The outer frame, window manager decorations included, in global points.
  Rect frame;
  // Absent when the window does not say which process made it.
  std::optional<ApplicationInfo> owningApplication;
  std::int32_t layer = kNormalWindowLayer;
  // Mapped and on the current desktop.
  bool onScreen = false;
  // 0 (transparent) to 1 (opaque).
  double alpha = 1.0;

  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// What the back end reports and the recorder's session and discovery read.
struct ShareableContent {
  std::vector<DisplayInfo> displays;
  // Front to back.
  std::vector<WindowInfo> windows;
  // One per process that owns a listed window, in the order of their first window.
  std::vector<ApplicationInfo> applications;
};

// Why the screen may not be recorded.
struct ScreenAccessDenial {
  // The user or the desktop refused, or the desktop offers no way to record the screen: the
  // screen-recording permission is missing. Otherwise the desktop cannot record what was asked.
  bool permission = true;
  std::string reason;
};

// Safe to use from several threads at once.
class ShareableContentSource {
 public:
  virtual ~ShareableContentSource() = default;

  // Asks for the right to record the screen where the desktop asks the user for it (on Wayland,
  // the screen-cast portal's chooser, unless a stored token names the source); may wait for the
  // user. Nothing when recording may go on. The X display asks nobody: reaching it is enough.
  virtual std::optional<ScreenAccessDenial> requestAccess() { return std::nullopt; }

  // Reads the displays and windows now. Nothing when the window system has gone away.
  virtual std::optional<ShareableContent> content() const = 0;
  // The current frame of a window, or nothing when it no longer exists.
  virtual std::optional<Rect> windowBounds(std::uint32_t windowID) const = 0;
  // Brings the top-most window of the process to the front. False when the process has no window.
  virtual bool activateApplication(std::int32_t processID) = 0;
  // The display the desktop treats as its main one; 0 when there is no display.
  virtual std::uint32_t mainDisplayID() const = 0;
};

// Connects to the X display `displayName` (the session's display when absent). On failure, a
// message for the user. Being able to connect is also what the screen-recording permission
// amounts to here.
std::variant<std::unique_ptr<ShareableContentSource>, std::string> connectShareableContent(
    const std::optional<std::string>& displayName = std::nullopt);

}  // namespace otter::platform
