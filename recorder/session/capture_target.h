// Choosing what a recording shows (a window, an area of a display or a whole display) and the
// capture stream's configuration, from a description of the screen's content.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "recorder/session/rect.h"
#include "recorder/session/session_error.h"
#include "recorder/session/stream_configuration.h"
#include "recorder/session/window_crop.h"

namespace otter::recorder {

struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct Display {
  std::uint32_t displayID = 0;
  // Size in points.
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Global points.
  Rect bounds;
  // Pixel size of the current display mode, when the display reports one.
  std::optional<PixelSize> modePixels;

  friend bool operator==(const Display&, const Display&) = default;
};

struct Application {
  std::int32_t processID = 0;
  std::string bundleIdentifier;
  std::string applicationName;

  friend bool operator==(const Application&, const Application&) = default;
};

struct Window {
  std::uint32_t windowID = 0;
  Rect frame;
  std::optional<Application> owningApplication;
};

// Lists in the order the platform reports them.
struct ShareableContent {
  std::vector<Display> displays;
  std::vector<Window> windows;
  std::vector<Application> applications;
};

// The options the choice reads.
struct CaptureTargetOptions {
  std::optional<std::uint32_t> windowID;
  std::uint32_t displayID = 0;
  std::optional<Rect> rect;
  std::int32_t excludePid = 0;
  std::int64_t fps = 60;
};

enum class CaptureMode { window, area, display };

struct CaptureTarget {
  CaptureMode mode = CaptureMode::display;
  // The display recorded.
  Display display;
  // Processes whose windows are left out (window mode: every other application).
  std::set<std::int32_t> excludedPids;
  std::int32_t ownerPid = 0;
  std::optional<WindowCrop> crop;
  // The recorded area in display-local points (area mode).
  std::optional<Rect> areaRect;
  Size pointSize;
  // Even pixel size of the video, at most 3840 wide.
  std::int64_t width = 0;
  std::int64_t height = 0;
  StreamConfiguration config;
};

inline constexpr int kCaptureTargetErrorCode = 1;
inline constexpr const char* kWindowNotFound =
    "선택한 창을 찾지 못했습니다. 창이 닫혔을 수 있어요.";
inline constexpr const char* kWindowHasNoApplication = "창의 앱 정보를 찾지 못했습니다";
inline constexpr const char* kNoDisplay = "녹화할 디스플레이를 찾지 못했습니다";
inline constexpr const char* kFrameRateUnsupported = "지원하지 않는 프레임 속도입니다 (--fps)";

// Chooses the target and builds the configuration. `windowBounds` reads a window's current
// bounds (it may be empty: then the content's frames are used and no source rectangle is set in
// window mode).
std::variant<CaptureTarget, SessionError> chooseCaptureTarget(
    const ShareableContent& content, const CaptureTargetOptions& options,
    const WindowBoundsProvider& windowBounds);

}  // namespace otter::recorder
