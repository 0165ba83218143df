#include "platform/screen/frame_pacing.h"

#include <algorithm>
#include <type_traits>

namespace otter::platform {

// Times and durations mix freely below: the clock counts nanoseconds.
static_assert(std::is_same_v<FramePacer::Clock::duration, FramePacer::Duration>);

FramePacer::FramePacer(Duration interval, TimePoint start)
    : interval_(interval), lastFrame_(start - interval), creditTime_(start), wakeAt_(start) {}

void FramePacer::setInterval(Duration interval) {
  interval_ = interval;
}

void FramePacer::requestCompleteFrame() {
  forceComplete_ = true;
  credit_ = std::max(credit_, 1.0);
}

void FramePacer::changeSeen(TimePoint now) {
  // A complete frame on its way shows the change anyway, without waiting for it to settle.
  if (!changePending_ && !forceComplete_) changeTime_ = now;
  changePending_ = true;
}

FramePacer::Action FramePacer::next(TimePoint now) {
  const Duration step = interval_;
  credit_ = std::min(kBurst, credit_ + std::chrono::duration<double>(now - creditTime_) /
                                           std::chrono::duration<double>(step));
  creditTime_ = now;
  if (forceComplete_ || changePending_) {
    const Duration settle = std::min<Duration>(kLongestSettle, step / 8);
    const TimePoint spacingDone = lastFrame_ + step / 2;
    const TimePoint creditDone =
        credit_ >= 1.0 ? now
                       : now + std::chrono::duration_cast<Duration>(
                                   (1.0 - credit_) * std::chrono::duration<double>(step));
    wakeAt_ = std::max({spacingDone, creditDone, forceComplete_ ? now : changeTime_ + settle});
    return now >= wakeAt_ ? Action::grab : Action::wait;
  }
  wakeAt_ = lastFrame_ + step;
  return now >= wakeAt_ ? Action::idle : Action::wait;
}

void FramePacer::frameGrabbed(TimePoint now) {
  forceComplete_ = changePending_ = false;
  lastFrame_ = now;
  credit_ -= 1.0;
  wakeAt_ = lastFrame_ + interval_;
}

void FramePacer::frameDropped(TimePoint now) {
  // The change stays pending (a complete frame asked for stays asked for); the grab used no
  // credit.
  changePending_ = true;
  lastFrame_ = now;
  wakeAt_ = lastFrame_ + interval_ / 2;
}

void FramePacer::idleFrameEmitted(TimePoint now) {
  // A late tick keeps the schedule, but the next idle frame still comes at least half an
  // interval later; missed ticks are not made up in a burst.
  const TimePoint due = lastFrame_ + interval_;
  lastFrame_ = now - std::min<Duration>(now - due, interval_ / 2);
  wakeAt_ = lastFrame_ + interval_;
}

}  // namespace otter::platform
