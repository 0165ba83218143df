#include "recorder/discovery/window_listing.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/codec/image_encoding.h"
#include "platform/core/background_task.h"
#include "platform/core/base64.h"
#include "platform/screen/window_pictures.h"
#include "recorder/discovery/hidden_bundles.h"
#include "recorder/discovery/timeout_guard.h"
#include "recorder/discovery/window_stack.h"

namespace otter::recorder {

namespace {

constexpr double kMinimumWidth = 160;
constexpr double kMinimumHeight = 100;
constexpr int kThumbnailQuality = 70;

bool passes(const platform::WindowInfo& window, std::int32_t excludePid, std::int32_t ownPid) {
  if (!window.owningApplication) return false;
  if (window.layer != platform::kNormalWindowLayer) return false;
  const platform::ApplicationInfo& application = *window.owningApplication;
  if (application.processID == excludePid || application.processID == ownPid) return false;
  if (isHiddenBundle(application.bundleIdentifier)) return false;
  const platform::Rect& frame = window.frame;
  // A frame that is not a real rectangle would make the whole answer unwritable.
  if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
      !std::isfinite(frame.height)) {
    return false;
  }
  if (frame.width < kMinimumWidth || frame.height < kMinimumHeight) return false;
  return window.onScreen || !window.title.empty();
}

// Windows of one application share its icon. Windows that name no class are told apart by
// their process, so that unrelated programs never share one.
std::string iconKey(const platform::WindowInfo& window) {
  const platform::ApplicationInfo& application = *window.owningApplication;
  if (!application.bundleIdentifier.empty()) return "class:" + application.bundleIdentifier;
  return "pid:" + std::to_string(application.processID);
}

}  // namespace

std::vector<platform::WindowInfo> listableWindows(std::span<const platform::WindowInfo> windows,
                                                  std::int32_t excludePid, std::int32_t ownPid) {
  std::vector<platform::WindowInfo> listed;
  for (const platform::WindowInfo& window : windows) {
    if (listed.size() == kMostListedWindows) break;
    if (passes(window, excludePid, ownPid)) listed.push_back(window);
  }
  return listed;
}

platform::PixelSize thumbnailSize(double width, double height) {
  const double factor = width <= 1 ? 1.0 : std::min(kThumbnailMostWidth / width, 1.0);
  const auto side = [factor](double points) {
    const double pixels = std::floor(points * factor);
    return static_cast<std::int64_t>(std::clamp(pixels, 2.0, 1e6));
  };
  return {side(width), side(height)};
}

void sortWindowEntries(std::vector<nlohmann::json>& entries) {
  UErrorCode status = U_ZERO_ERROR;
  // The C and POSIX locales state no preference, and ICU's collation for them is byte order
  // ("Beta" before "alpha"): those users get the common collation of the root locale.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status)) collator.reset();
  const auto ascending = [&](const std::string& a, const std::string& b) {
    if (!collator) return a < b;
    UErrorCode error = U_ZERO_ERROR;
    const UCollationResult result = collator->compareUTF8(a, b, error);
    return U_SUCCESS(error) && result == UCOL_LESS;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const nlohmann::json& a, const nlohmann::json& b) {
                     const bool aOn = a.value("onScreen", false);
                     const bool bOn = b.value("onScreen", false);
                     if (aOn != bOn) return aOn;
                     return ascending(a.value("appName", ""), b.value("appName", ""));
                   });
}

nlohmann::json windowsEvent(std::span<const platform::WindowInfo> windows,
                            const WindowListingServices& services) {
  // The descriptions, at most a few at a time, each added when it has finished.
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    std::size_t finished = 0;
    std::vector<std::pair<std::size_t, nlohmann::json>> described;  // window index, entry
  };
  auto progress = std::make_shared<Progress>();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    {
      std::unique_lock lock(progress->mutex);
      progress->changed.wait(lock, [&] { return progress->inFlight < kThumbnailsAtOnce; });
      ++progress->inFlight;
    }
    services.startTask([progress, window = windows[i], i, &services] {
      nlohmann::json entry = windowEntry(window);
      if (window.onScreen && services.thumbnail) {
        std::optional<std::string> thumbnail = withTimeout<std::string>(
            services.thumbnailLimit,
            [thumbnail = services.thumbnail, window] { return thumbnail(window); },
            services.startTask);
        if (thumbnail) entry["thumbnail"] = std::move(*thumbnail);
      }
      std::lock_guard lock(progress->mutex);
      progress->described.emplace_back(i, std::move(entry));
      --progress->inFlight;
      ++progress->finished;
      progress->changed.notify_all();
    });
  }
  {
    std::unique_lock lock(progress->mutex);
    progress->changed.wait(lock, [&] { return progress->finished == windows.size(); });
  }

  // Icons once per application, from the first of its windows that has one.
  std::map<std::string, std::string> icons;
  std::map<std::string, bool> tried;
  std::vector<nlohmann::json> entries;
  for (auto& [index, entry] : progress->described) {
    const std::string key = iconKey(windows[index]);
    if (!tried[key] && services.icon) {
      tried[key] = true;
      for (const platform::WindowInfo& window : windows) {
        if (iconKey(window) != key) continue;
        if (auto icon = services.icon(window)) {
          icons[key] = std::move(*icon);
          break;
        }
      }
    }
    if (auto found = icons.find(key); found != icons.end()) entry["icon"] = found->second;
    entries.push_back(std::move(entry));
  }
  sortWindowEntries(entries);
  return {{"event", "windows"}, {"windows", std::move(entries)}};
}

nlohmann::json windowsErrorEvent(const std::string& message) {
  return {{"event", "windows"}, {"windows", nlohmann::json::array()}, {"error", message}};
}

nlohmann::json listWindows(std::int32_t excludePid) {
  auto connected = platform::connectShareableContent();
  auto* source = std::get_if<std::unique_ptr<platform::ShareableContentSource>>(&connected);
  // Not reaching the display is what a missing screen-recording permission amounts to here.
  if (!source) return windowsErrorEvent(kListingNotPermitted);
  const std::optional<platform::ShareableContent> content = (*source)->content();
  if (!content) return windowsErrorEvent("the window list cannot be read (the display went away)");
  const std::vector<platform::WindowInfo> windows =
      listableWindows(content->windows, excludePid, static_cast<std::int32_t>(::getpid()));

  // Shared with thumbnails that may outlive the listing's wait.
  std::shared_ptr<platform::WindowPictures> pictures = platform::connectWindowPictures();
  WindowListingServices services;
  services.startTask = platform::startBackgroundTask;
  if (pictures) {
    services.thumbnail = [pictures](const platform::WindowInfo& window) {
      const platform::PixelSize size = thumbnailSize(window.frame.width, window.frame.height);
      const auto picture = pictures->windowContent(window.windowID, static_cast<int>(size.width),
                                                   static_cast<int>(size.height));
      if (!picture) return std::optional<std::string>();
      const auto jpeg = platform::encodeJpeg(*picture, kThumbnailQuality);
      if (!jpeg) return std::optional<std::string>();
      return std::optional<std::string>("data:image/jpeg;base64," + platform::base64(*jpeg));
    };
    services.icon = [pictures](const platform::WindowInfo& window) {
      const auto picture = pictures->windowIcon(window.windowID, kIconSize);
      if (!picture) return std::optional<std::string>();
      const auto png = platform::encodePng(*picture);
      if (!png) return std::optional<std::string>();
      return std::optional<std::string>("data:image/png;base64," + platform::base64(*png));
    };
  }
  return windowsEvent(windows, services);
}

}  // namespace otter::recorder
