#include "platform/core/serial_queue.h"

#include <pthread.h>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

namespace otter::platform {

SerialQueue::SerialQueue(std::string_view name) : thread_([this] { drain(); }) {
  // Thread names are limited to 15 bytes; a longer name is cut, not refused.
  ::pthread_setname_np(thread_.native_handle(), std::string(name.substr(0, 15)).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
  // Waiting on our own thread can never finish: fail loudly rather than hang the process.
  if (isCurrent()) std::abort();

  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  std::exception_ptr error;
  async([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // Notify while holding the lock: the waiter's stack (these very objects) may vanish as soon
    // as it sees `done`.
    std::lock_guard lock(doneMutex);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

void SerialQueue::drain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !pending_.empty(); });
    if (pending_.empty()) return;  // closing and nothing left
    std::function<void()> work = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // release captures outside the lock as well
    lock.lock();
  }
}

}  // namespace otter::platform
