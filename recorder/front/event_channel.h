// The one channel to the parent: JSON objects, one per line, on standard output.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace otter::recorder {

using Event = nlohmann::json;

// How long the end of the process waits for a parent that takes nothing of what is left.
inline constexpr std::chrono::seconds kOutputDrainLimit{10};

// Lines go out from a thread of the channel's own, so that no caller waits on a parent that is
// slow to read: the recording goes on whatever the parent does. Every event is written, in the
// order emitted, except those a newer one replaces ("preview", "level"): each of those kinds has
// one place in the queue, and a newer one takes the older one's place.
class EventChannel {
 public:
  // Writes to `fd`, which stays the caller's.
  explicit EventChannel(int fd);
  // Waits until everything queued has been written (or the reader has gone).
  ~EventChannel();

  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Queues `event` as one line (platform::jsonLine), or nothing when it cannot be serialised or
  // the reader has gone. Any thread; never waits on the reader.
  void emit(const Event& event);

  // Whether an event of the replaceable `kind` emitted now is worth making: none is waiting, or
  // the one waiting has waited `stale` or longer. False once the reader has gone.
  bool wants(std::string_view kind, std::chrono::milliseconds stale) const;

  // Waits until everything queued is written. False when the reader has gone, or has taken
  // nothing for `limit`.
  bool flush(std::chrono::milliseconds limit);

  // Queues {"event":"error","message":message}, writes what is queued (at most kOutputDrainLimit
  // without progress) and ends the process with exit status 1.
  [[noreturn]] void fail(std::string_view message);

 private:
  struct Entry {
    std::string line;
    std::string kind;  // replaceable events only
    std::chrono::steady_clock::time_point queued;
  };

  void run();
  bool writeLine(std::string_view line);

  const int fd_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  std::list<Entry> queue_;
  std::map<std::string, std::list<Entry>::iterator, std::less<>> waiting_;  // by kind
  bool writing_ = false;
  bool gone_ = false;
  bool closing_ = false;
  std::atomic<std::int64_t> lastProgress_{0};  // steady clock, nanoseconds
  std::thread writer_;
};

// The process-wide channel to standard output. Created on first use and never destroyed, so
// threads still running while the process exits can go on using it.
EventChannel& standardOutput();

// emit and fail on the standard output channel.
void emit(const Event& event);
[[noreturn]] void fail(std::string_view message);

// Ends the process with `status` once standard output has taken what is queued, or has taken
// nothing for kOutputDrainLimit.
[[noreturn]] void exitAfterOutput(int status);

}  // namespace otter::recorder
