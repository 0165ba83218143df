// A serial queue: one named thread running submitted closures one at a time, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace otter::platform {

class SerialQueue {
 public:
  // `name` labels the thread (the kernel keeps the first 15 bytes).
  explicit SerialQueue(std::string_view name);
  // Runs what is still queued, then ends the thread. Closures submitted from other threads
  // while the queue is being destroyed are a caller error.
  ~SerialQueue();

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `work` and returns at once. `work` must not throw.
  void async(std::function<void()> work);

  // Runs `work` on the queue after everything queued before it and waits for it to finish; an
  // exception it throws reaches the caller. Calling sync from the queue's own thread would wait
  // for itself forever, so it aborts the process instead.
  void sync(const std::function<void()>& work);

  // True on the queue's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void drain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> pending_;
  bool closing_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

}  // namespace otter::platform
