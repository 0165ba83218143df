#include "recorder/front/event_channel.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/core/json_line.h"

namespace otter::recorder {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The kinds of event that a newer one of the same kind makes worthless.
std::string_view replaceableKind(const Event& event) {
  const auto name = event.find("event");
  if (name == event.end() || !name->is_string()) return {};
  const auto& text = name->get_ref<const std::string&>();
  if (text == "preview" || text == "level") return text;
  return {};
}

}  // namespace

EventChannel::EventChannel(int fd) : fd_(fd), lastProgress_(nowNanoseconds()) {
  // The writer takes no signals: they belong to the threads that wait for them (a termination
  // signal delivered here would end the process instead of stopping the run).
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  writer_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

EventChannel::~EventChannel() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  writer_.join();
}

void EventChannel::emit(const Event& event) {
  auto line = platform::jsonLine(event);  // outside the lock: serialising can take a while
  if (!line) return;
  const std::string_view kind = replaceableKind(event);
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    const auto now = Clock::now();
    if (!kind.empty()) {
      if (const auto waiting = waiting_.find(kind); waiting != waiting_.end()) {
        waiting->second->line = std::move(*line);
        waiting->second->queued = now;
        return;
      }
    }
    queue_.push_back(Entry{std::move(*line), std::string(kind), now});
    if (!kind.empty()) waiting_.emplace(std::string(kind), std::prev(queue_.end()));
  }
  queued_.notify_one();
}

bool EventChannel::wants(std::string_view kind, std::chrono::milliseconds stale) const {
  std::lock_guard lock(mutex_);
  if (gone_) return false;
  const auto waiting = waiting_.find(kind);
  return waiting == waiting_.end() || Clock::now() - waiting->second->queued >= stale;
}

bool EventChannel::flush(std::chrono::milliseconds limit) {
  const std::int64_t began = nowNanoseconds();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (gone_) return false;
    if (queue_.empty() && !writing_) return true;
    // The limit runs from the last write that took something, so a slow reader that keeps
    // reading is waited for.
    const std::int64_t since = std::max(began, lastProgress_.load());
    const std::int64_t deadline = since + std::chrono::nanoseconds(limit).count();
    const std::int64_t now = nowNanoseconds();
    if (now >= deadline) return false;
    written_.wait_for(lock, std::chrono::nanoseconds(
                                std::min<std::int64_t>(deadline - now, std::int64_t{100'000'000})));
  }
}

void EventChannel::fail(std::string_view message) {
  emit(platform::errorEvent(message));
  flush(kOutputDrainLimit);
  std::_Exit(1);
}

void EventChannel::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    Entry entry = std::move(queue_.front());
    if (!entry.kind.empty()) waiting_.erase(entry.kind);
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    const bool written = writeLine(entry.line);
    lock.lock();
    writing_ = false;
    if (!written) {
      // The parent has gone: there is nobody left to tell.
      gone_ = true;
      queue_.clear();
      waiting_.clear();
    }
    written_.notify_all();
  }
}

bool EventChannel::writeLine(std::string_view line) {
  // A blocking write to a pipe returns only once all of it is taken: pieces of one page show
  // the parent's progress through a long line.
  constexpr std::size_t kPiece = 4096;
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), std::min(line.size(), kPiece));
    if (n > 0) {
      line.remove_prefix(static_cast<std::size_t>(n));
      lastProgress_ = nowNanoseconds();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor the parent made non-blocking: wait until it takes more.
      pollfd ready{fd_, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

EventChannel& standardOutput() {
  static EventChannel* const channel = new EventChannel(STDOUT_FILENO);
  return *channel;
}

void emit(const Event& event) {
  standardOutput().emit(event);
}

void fail(std::string_view message) {
  standardOutput().fail(message);
}

void exitAfterOutput(int status) {
  standardOutput().flush(kOutputDrainLimit);
  std::_Exit(status);
}

}  // namespace otter::recorder
