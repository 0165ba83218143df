// Choosing what a recording shows (a window, an area of a display or a whole display) and the
// capture stream's configuration, from a description of the screen's content.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <variant>

#include "platform/screen/shareable_content.h"
#include "recorder/front/options.h"
#include "recorder/session/session_error.h"
#include "recorder/session/stream_configuration.h"
#include "recorder/session/window_crop.h"

namespace otter::recorder {

enum class CaptureMode { window, area, display };

struct CaptureTarget {
  CaptureMode mode = CaptureMode::display;
  // The display recorded.
  platform::DisplayInfo display;
  // Processes whose windows are left out (window mode: every other application).
  std::set<std::int32_t> excludedPids;
  // The process whose windows a display or area recording leaves out (0: none). Named to the
  // stream whether or not it has windows now: the ones it opens later are left out as well.
  std::int32_t leftOutPid = 0;
  std::int32_t ownerPid = 0;
  std::optional<WindowCrop> crop;
  // The recorded area in display-local points (area mode).
  std::optional<Rect> areaRect;
  Size pointSize;
  // The region input positions are measured against, in global points: the window's crop, the
  // area or the display.
  Rect inputBounds;
  // Even pixel size of the video, at most 3840 wide.
  std::int64_t width = 0;
  std::int64_t height = 0;
  StreamConfiguration config;
};

inline constexpr const char* kWindowNotFound =
    "선택한 창을 찾지 못했습니다. 창이 닫혔을 수 있어요.";
inline constexpr const char* kWindowHasNoApplication = "창의 앱 정보를 찾지 못했습니다";
inline constexpr const char* kNoDisplay = "녹화할 디스플레이를 찾지 못했습니다";
inline constexpr const char* kFrameRateUnsupported = "지원하지 않는 프레임 속도입니다 (--fps)";

// Chooses the target for the window, area (rect), display and frame rate `options` ask for, and
// builds the configuration. `windowBounds` reads a window's current bounds (it may be empty: then
// the content's frames are used and no source rectangle is set in window mode).
std::variant<CaptureTarget, SessionError> chooseCaptureTarget(
    const platform::ShareableContent& content, const Options& options,
    const WindowBoundsProvider& windowBounds);

}  // namespace otter::recorder
