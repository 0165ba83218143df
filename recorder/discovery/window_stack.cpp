#include "recorder/discovery/window_stack.h"

#include <unistd.h>

#include <cmath>

#include "platform/core/json_line.h"
#include "recorder/discovery/hidden_bundles.h"

namespace otter::recorder {
namespace {

constexpr double kMinimumWidth = 160;
constexpr double kMinimumHeight = 100;

bool isListed(const platform::WindowInfo& window, std::int32_t excludePid, std::int32_t ownPid) {
  if (!window.onScreen) return false;
  if (window.layer != platform::kNormalWindowLayer) return false;
  if (!window.owningApplication) return false;
  const std::int32_t pid = window.owningApplication->processID;
  if (pid == excludePid || pid == ownPid) return false;
  const auto& frame = window.frame;
  // A frame that is not a real rectangle would make the whole answer unwritable.
  if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
      !std::isfinite(frame.height)) {
    return false;
  }
  if (frame.width < kMinimumWidth || frame.height < kMinimumHeight) return false;
  if (!(window.alpha > 0)) return false;
  return !isHiddenBundle(window.owningApplication->bundleIdentifier);
}

}  // namespace

nlohmann::json windowEntry(const platform::WindowInfo& window) {
  const auto& application = *window.owningApplication;
  return {
      {"id", window.windowID},
      {"title", window.title},
      {"appName", application.applicationName},
      {"bundleId", application.bundleIdentifier},
      {"onScreen", window.onScreen},
      {"bounds",
       {{"x", platform::jsonNumber(window.frame.x)},
        {"y", platform::jsonNumber(window.frame.y)},
        {"width", platform::jsonNumber(window.frame.width)},
        {"height", platform::jsonNumber(window.frame.height)}}},
  };
}

nlohmann::json windowStackEvent(std::span<const platform::WindowInfo> windows,
                                std::int32_t excludePid, std::int32_t ownPid) {
  auto entries = nlohmann::json::array();
  for (const auto& window : windows) {
    if (isListed(window, excludePid, ownPid)) entries.push_back(windowEntry(window));
  }
  return {{"event", "windows"}, {"windows", std::move(entries)}};
}

nlohmann::json windowStack(const platform::ShareableContentSource& source,
                           std::int32_t excludePid) {
  const auto content = source.content();
  const std::span<const platform::WindowInfo> windows =
      content ? std::span<const platform::WindowInfo>(content->windows)
              : std::span<const platform::WindowInfo>();
  return windowStackEvent(windows, excludePid, static_cast<std::int32_t>(::getpid()));
}

}  // namespace otter::recorder
