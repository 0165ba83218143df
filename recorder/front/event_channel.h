// The one channel to the parent: JSON objects, one per line, on standard output.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace otter::recorder {

using Event = nlohmann::json;

class EventChannel {
 public:
  // Hands one whole line to the output; called with the channel's lock held.
  using LineWriter = std::function<void(std::string_view line)>;

  explicit EventChannel(LineWriter writer);

  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Writes `event` as one line (platform::jsonLine), or nothing when it cannot be serialised.
  // Any thread; lines of different threads never mix.
  void emit(const Event& event);

  // Writes {"event":"error","message":message} and ends the process with exit status 1.
  [[noreturn]] void fail(std::string_view message);

 private:
  std::mutex outputLock_;  // held only for one write
  LineWriter writer_;
};

// The process-wide channel to standard output. Created on first use and never destroyed, so
// threads still running while the process exits can go on using it.
EventChannel& standardOutput();

// emit and fail on the standard output channel.
void emit(const Event& event);
[[noreturn]] void fail(std::string_view message);

}  // namespace otter::recorder
