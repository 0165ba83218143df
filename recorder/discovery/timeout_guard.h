// Waiting for an operation with a time limit: whichever comes first, the operation's result or
// the limit, is taken; the other is dropped. The operation is never cancelled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace otter::recorder {

// Resumes a waiting caller exactly once, whoever of several racers comes first.
template <typename T>
class ResumeOnce {
 public:
  using Continuation = std::function<void(std::optional<T>)>;

  explicit ResumeOnce(Continuation continuation) : continuation_(std::move(continuation)) {}

  // Hands `value` to the caller unless it has been resumed already. Any thread. True when this
  // call was the one that resumed it.
  bool resume(std::optional<T> value) {
    std::lock_guard lock(lock_);
    if (done_) return false;
    done_ = true;
    continuation_(std::move(value));
    return true;
  }

 private:
  std::mutex lock_;
  bool done_ = false;
  Continuation continuation_;
};

// Runs `operation` as a task of its own (through `startTask`) and blocks the calling thread until
// it yields or `limit` has passed: its result in the first case, nothing in the second. A late
// result is dropped; the operation runs to its end and must own whatever it uses.
template <typename T>
std::optional<T> withTimeout(std::chrono::nanoseconds limit,
                             std::function<std::optional<T>()> operation,
                             const std::function<void(std::function<void()>)>& startTask) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable arrived;
    bool resumed = false;
    std::optional<T> value;
  };
  auto outcome = std::make_shared<Outcome>();
  // The guard lives as long as the later of the two racers holds it.
  auto guard = std::make_shared<ResumeOnce<T>>([outcome](std::optional<T> value) {
    std::lock_guard lock(outcome->mutex);
    outcome->value = std::move(value);
    outcome->resumed = true;
    outcome->arrived.notify_all();
  });
  startTask([guard, operation = std::move(operation)] { guard->resume(operation()); });

  {
    std::unique_lock lock(outcome->mutex);
    if (outcome->arrived.wait_for(lock, limit, [&] { return outcome->resumed; }))
      return std::move(outcome->value);
  }
  // The limit: it races the operation's result through the same guard.
  guard->resume(std::nullopt);
  std::lock_guard lock(outcome->mutex);
  return std::move(outcome->value);
}

}  // namespace otter::recorder
