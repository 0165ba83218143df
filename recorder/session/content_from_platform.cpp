#include "recorder/session/content_from_platform.h"

#include <cmath>

namespace otter::recorder {
namespace {

Rect rectFrom(const platform::ScreenRect& r) {
  return {r.x, r.y, r.width, r.height};
}

Application applicationFrom(const platform::ApplicationInfo& application) {
  return {application.processID, application.bundleIdentifier, application.applicationName};
}

}  // namespace

ShareableContent contentFromPlatform(const platform::ShareableContent& content) {
  ShareableContent result;
  for (const auto& display : content.displays) {
    Display converted;
    converted.displayID = display.displayID;
    converted.width = static_cast<std::int64_t>(std::lround(display.bounds.width));
    converted.height = static_cast<std::int64_t>(std::lround(display.bounds.height));
    converted.bounds = rectFrom(display.bounds);
    if (display.pixelWidth && display.pixelHeight) {
      converted.modePixels = PixelSize{*display.pixelWidth, *display.pixelHeight};
    }
    result.displays.push_back(std::move(converted));
  }
  for (const auto& window : content.windows) {
    Window converted;
    converted.windowID = window.windowID;
    converted.frame = rectFrom(window.frame);
    if (window.owningApplication) {
      converted.owningApplication = applicationFrom(*window.owningApplication);
    }
    result.windows.push_back(std::move(converted));
  }
  for (const auto& application : content.applications) {
    result.applications.push_back(applicationFrom(application));
  }
  return result;
}

WindowBoundsProvider windowBoundsFrom(const platform::ShareableContentSource& source) {
  return [&source](std::uint32_t windowID) -> std::optional<Rect> {
    if (auto bounds = source.windowBounds(windowID)) return rectFrom(*bounds);
    return std::nullopt;
  };
}

}  // namespace otter::recorder
