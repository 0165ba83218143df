// The "window-stack" answer: the application windows on screen now, front to back, without
// pictures, so that it comes at once.
#pragma once

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "platform/screen/shareable_content.h"

namespace otter::recorder {

// {"event": "windows", "windows": [...]} for `windows` in their given (front-to-back) order.
// Listed are the windows that are on screen, on the normal layer, owned by a known process that
// is neither `excludePid` nor `ownPid`, at least 160 x 100 points, not fully transparent and not
// of a hidden application. Each entry carries "id", "title", "appName", "bundleId",
// "onScreen" (true) and "bounds" {"x", "y", "width", "height"}.
nlohmann::json windowStackEvent(std::span<const platform::WindowInfo> windows,
                                std::int32_t excludePid, std::int32_t ownPid);

// The entry of one window that has an owning application: "id", "title", "appName", "bundleId",
// "onScreen" and "bounds".
nlohmann::json windowEntry(const platform::WindowInfo& window);

// Reads the windows from `source` now and answers for this process. A window system that cannot
// be read gives an empty list.
nlohmann::json windowStack(const platform::ShareableContentSource& source, std::int32_t excludePid);

}  // namespace otter::recorder
