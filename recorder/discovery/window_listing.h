// The "list-windows" answer: the application windows that can be recorded, on screen or not,
// with a thumbnail of each on-screen window's own content and each application's icon.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/screen/shareable_content.h"

namespace otter::recorder {

inline constexpr std::size_t kMostListedWindows = 60;
inline constexpr int kThumbnailsAtOnce = 4;
inline constexpr std::chrono::milliseconds kThumbnailLimit{3000};
inline constexpr double kThumbnailMostWidth = 480;
inline constexpr int kIconSize = 64;
inline constexpr const char* kListingNotPermitted = "화면 기록 권한이 필요합니다";

// The windows a listing describes, in the given order: owned by a known application, on the
// normal layer, of neither `excludePid` nor `ownPid`, not of a hidden application, at least
// 160 x 100 points, and on screen or with a title; the first 60 of them.
std::vector<platform::WindowInfo> listableWindows(std::span<const platform::WindowInfo> windows,
                                                  std::int32_t excludePid, std::int32_t ownPid);

// The pixel size of a window's thumbnail: the frame scaled down to at most 480 wide, never up,
// with its aspect ratio; at least 2 x 2.
platform::PixelSize thumbnailSize(double width, double height);

// On-screen entries first, then by application name in the user's collation (ICU, default
// locale); a stable sort, so equal entries keep their order.
void sortWindowEntries(std::vector<nlohmann::json>& entries);

// What a listing reaches outside itself. Both pictures may block and are called from several
// threads at once.
struct WindowListingServices {
  // The thumbnail data URL of an on-screen window, or nothing.
  std::function<std::optional<std::string>(const platform::WindowInfo&)> thumbnail;
  // The data URL of the icon of the window's application, or nothing.
  std::function<std::optional<std::string>(const platform::WindowInfo&)> icon;
  // Runs work on a thread of its own.
  std::function<void(std::function<void()>)> startTask;
  std::chrono::nanoseconds thumbnailLimit = kThumbnailLimit;
};

// {"event": "windows", "windows": [...]} for `windows` (already filtered): each described with
// at most four at a time, its thumbnail bounded by the limit, each application's icon made once,
// then sorted. Blocks the calling thread until done.
nlohmann::json windowsEvent(std::span<const platform::WindowInfo> windows,
                            const WindowListingServices& services);

// {"event": "windows", "windows": [], "error": message}.
nlohmann::json windowsErrorEvent(const std::string& message);

// The listing of the X display: thumbnails from each window's own pixmap (JPEG, quality 70) and
// icons from _NET_WM_ICON (64 x 64 PNG), as data URLs. Blocks until done.
nlohmann::json listWindows(std::int32_t excludePid);

}  // namespace otter::recorder
