#include "recorder/session/capture_target.h"

#include <cmath>
#include <limits>

namespace otter::recorder {

namespace {

constexpr std::int64_t kMaxVideoWidth = 3840;
constexpr double kDefaultScale = 2.0;

SessionError targetError(const char* description) {
  return {description};
}

// Points to whole pixels, dropping the fraction.
std::int64_t toPixels(double points, double scale) {
  return static_cast<std::int64_t>(points * scale);
}

// Caps the width at 3840 keeping the aspect, then makes both sizes even.
void fitVideoSize(CaptureTarget& target) {
  if (target.width > kMaxVideoWidth) {
    target.height = target.height * kMaxVideoWidth / target.width;
    target.width = kMaxVideoWidth;
  }
  target.width &= ~std::int64_t{1};
  target.height &= ~std::int64_t{1};
}

// The display a window frame is recorded on: the one whose bounds share the largest area with
// it, the first listed on ties. Nothing when there is no display.
std::optional<std::size_t> displayIndexForWindow(const std::vector<platform::DisplayInfo>& displays,
                                                 const Rect& frame) {
  if (displays.empty()) return std::nullopt;
  std::size_t best = 0;
  double bestArea = area(intersection(displays[0].bounds, frame));
  for (std::size_t i = 1; i < displays.size(); ++i) {
    const double overlap = area(intersection(displays[i].bounds, frame));
    if (overlap > bestArea) {
      best = i;
      bestArea = overlap;
    }
  }
  return best;
}

std::optional<SessionError> chooseWindow(const platform::ShareableContent& content,
                                         const Options& options,
                                         const WindowBoundsProvider& windowBounds,
                                         CaptureTarget& target) {
  const std::uint32_t windowID = *options.windowID;
  const platform::WindowInfo* window = nullptr;
  for (const platform::WindowInfo& candidate : content.windows) {
    if (candidate.windowID == windowID) {
      window = &candidate;
      break;
    }
  }
  if (!window) return targetError(kWindowNotFound);
  if (!window->owningApplication) return targetError(kWindowHasNoApplication);
  const platform::ApplicationInfo& owner = *window->owningApplication;

  std::optional<Rect> current;
  if (windowBounds) current = windowBounds(windowID);
  const Rect frame = current.value_or(window->frame);

  const std::optional<std::size_t> index = displayIndexForWindow(content.displays, frame);
  if (!index) return targetError(kNoDisplay);
  const platform::DisplayInfo& display = content.displays[*index];
  const Rect d = display.bounds;

  target.mode = CaptureMode::window;
  target.display = display;
  for (const platform::ApplicationInfo& application : content.applications) {
    if (application.processID != owner.processID) target.excludedPids.insert(application.processID);
  }
  target.ownerPid = owner.processID;

  const WindowCrop crop{windowID, frame.standardized().size(), d};
  target.crop = crop;
  const double displayWidth = d.standardized().width;
  const double scale = display.modePixels && displayWidth > 0
                           ? static_cast<double>(display.modePixels->width) / displayWidth
                           : kDefaultScale;
  const Rect r = crop.rectFor(frame);
  target.pointSize = r.size();
  target.inputBounds = r;
  target.width = toPixels(r.width, scale);
  target.height = toPixels(r.height, scale);
  return std::nullopt;
}

std::optional<SessionError> chooseDisplay(const platform::ShareableContent& content,
                                          const Options& options, CaptureTarget& target) {
  if (content.displays.empty()) return targetError(kNoDisplay);
  const platform::DisplayInfo* display = &content.displays.front();
  for (const platform::DisplayInfo& candidate : content.displays) {
    if (candidate.displayID == options.displayID) {
      display = &candidate;
      break;
    }
  }

  target.display = *display;
  // No process has an identifier of 0 or below.
  if (options.excludePid > 0) target.leftOutPid = options.excludePid;

  const Rect d = display->bounds;
  target.pointSize = d.standardized().size();
  // Without a mode, twice the size in points, the points rounded to whole ones.
  const platform::PixelSize pixels = display->modePixels.value_or(platform::PixelSize{
      2 * std::lround(display->bounds.width), 2 * std::lround(display->bounds.height)});

  if (options.rect) {
    const Rect a = integral(intersection(*options.rect, d));
    if (!a.isNull() && a.width >= 2 && a.height >= 2) {
      const double displayWidth = d.standardized().width;
      const double scale =
          displayWidth > 0 ? static_cast<double>(pixels.width) / displayWidth : kDefaultScale;
      target.mode = CaptureMode::area;
      target.areaRect = a.offsetBy(-d.minX(), -d.minY());
      target.pointSize = a.size();
      target.inputBounds = a;
      target.width = toPixels(a.width, scale);
      target.height = toPixels(a.height, scale);
      return std::nullopt;
    }
  }
  target.mode = CaptureMode::display;
  target.inputBounds = d;
  target.width = pixels.width;
  target.height = pixels.height;
  return std::nullopt;
}

}  // namespace

std::variant<CaptureTarget, SessionError> chooseCaptureTarget(
    const platform::ShareableContent& content, const Options& options,
    const WindowBoundsProvider& windowBounds) {
  CaptureTarget target;
  const std::optional<SessionError> failure =
      options.windowID ? chooseWindow(content, options, windowBounds, target)
                       : chooseDisplay(content, options, target);
  if (failure) return *failure;
  fitVideoSize(target);

  // The frame interval is 1/fps in a 32-bit timescale; a rate beyond it cannot be expressed.
  if (options.fps > std::numeric_limits<std::int32_t>::max() ||
      options.fps < std::numeric_limits<std::int32_t>::min())
    return targetError(kFrameRateUnsupported);

  StreamConfiguration& config = target.config;
  config.width = target.width;
  config.height = target.height;
  config.minimumFrameInterval = {1, static_cast<std::int32_t>(options.fps)};
  if (target.crop && windowBounds) {
    if (const std::optional<Rect> bounds = windowBounds(target.crop->windowID))
      config.sourceRect = target.crop->localRectFor(*bounds);
  }
  if (target.areaRect) config.sourceRect = target.areaRect;
  return target;
}

}  // namespace otter::recorder
