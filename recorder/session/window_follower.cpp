// Keeping a window recording on its window: the crop follows the window as it moves, and
// applications started during the run are left out too.
#include <algorithm>
#include <future>
#include <utility>

#include "recorder/session/recorder.h"

namespace otter::recorder {

namespace {

constexpr std::chrono::milliseconds kFollowInterval{100};
constexpr std::int64_t kTicksPerRefresh = 20;  // every 2 s

}  // namespace

void Recorder::startFollowingWindow() {
  if (!target_.crop) return;
  if (const auto bounds = services_.content->windowBounds(target_.crop->windowID)) {
    lastOrigin_ = std::pair{bounds->x, bounds->y};
  }
  std::lock_guard lock(startLock_);
  if (stopClaimed_) return;
  followTimer_ = services_.loop->addRepeatingTimer(kFollowInterval, [this] { followTick(); });
}

void Recorder::followTick() {
  const std::int64_t ticks = ++followTicks_;
  if (ticks % kTicksPerRefresh == 0 && !refreshing_.exchange(true)) {
    // One refresh at a time: a slow one is not overtaken by the next.
    services_.startTask([this] {
      refreshExcludedApps();
      refreshing_ = false;
    });
  }

  platform::CaptureStream* stream = nullptr;
  {
    std::lock_guard lock(startLock_);
    stream = stream_.get();
  }
  if (!stream) return;
  const auto bounds = services_.content->windowBounds(target_.crop->windowID);
  if (!bounds) return;
  const std::pair origin{bounds->x, bounds->y};
  if (lastOrigin_ == origin) return;  // a change of size alone keeps the crop
  lastOrigin_ = origin;
  config_.sourceRect = target_.crop->localRectFor(*bounds);
  stream->updateConfiguration(captureConfig(), [](const std::optional<platform::CaptureError>&) {});
}

void Recorder::refreshExcludedApps() {
  if (target_.mode != CaptureMode::window || stopping_) return;
  platform::CaptureStream* stream = nullptr;
  {
    std::lock_guard lock(startLock_);
    stream = stream_.get();
  }
  if (!stream) return;
  const auto content = services_.content->content();
  if (!content) return;

  std::set<std::int32_t> others;
  for (const auto& application : content->applications) {
    if (application.processID != target_.ownerPid) others.insert(application.processID);
  }
  {
    std::lock_guard lock(excludedLock_);
    if (std::includes(excludedPids_.begin(), excludedPids_.end(), others.begin(), others.end())) {
      return;  // nothing new has appeared
    }
    excludedPids_ = others;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto updated = done->get_future();
  stream->updateFilter(captureFilter(others),
                       [done](const std::optional<platform::CaptureError>&) { done->set_value(); });
  updated.wait();
}

}  // namespace otter::recorder
