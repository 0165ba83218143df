#include "recorder/front/go_signal.h"

namespace otter::recorder {

void GoSignal::fire() {
  std::lock_guard lock(lock_);
  fired_ = true;
  // Notified under the lock: a waiter that sees `fired_` may destroy the latch right away. The
  // woken thread still runs on only after this lock is released.
  released_.notify_all();
}

void GoSignal::wait() {
  std::unique_lock lock(lock_);
  released_.wait(lock, [this] { return fired_; });
}

bool GoSignal::fired() const {
  std::lock_guard lock(lock_);
  return fired_;
}

}  // namespace otter::recorder
