// A one-shot latch through which the parent releases a waiting recording run.
#pragma once

#include <condition_variable>
#include <mutex>

namespace otter::recorder {

// The waiter is a thread (the run task) that blocks in wait(). A release is never lost: fire()
// before wait() makes the wait return at once.
class GoSignal {
 public:
  // Releases the latch; any thread, any number of times.
  void fire();
  // Blocks the calling thread until the latch has been released.
  void wait();
  bool fired() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable released_;
  bool fired_ = false;  // never cleared
};

}  // namespace otter::recorder
