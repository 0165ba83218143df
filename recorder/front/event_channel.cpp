#include "recorder/front/event_channel.h"

#include <cstdlib>
#include <utility>

#include "platform/core/json_line.h"
#include "platform/core/stdout_channel.h"

namespace otter::recorder {

EventChannel::EventChannel(LineWriter writer) : writer_(std::move(writer)) {}

void EventChannel::emit(const Event& event) {
  const auto line = platform::jsonLine(event);  // outside the lock: serialising can take a while
  if (!line) return;
  std::lock_guard lock(outputLock_);
  writer_(*line);
}

void EventChannel::fail(std::string_view message) {
  emit(platform::errorEvent(message));
  std::exit(1);
}

EventChannel& standardOutput() {
  // A gone parent makes the write fail; there is nobody left to tell, so the result is dropped.
  static EventChannel* const channel =
      new EventChannel([](std::string_view line) { platform::writeStdoutLine(line); });
  return *channel;
}

void emit(const Event& event) {
  standardOutput().emit(event);
}

void fail(std::string_view message) {
  standardOutput().fail(message);
}

}  // namespace otter::recorder
