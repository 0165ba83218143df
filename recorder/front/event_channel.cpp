#include "recorder/front/event_channel.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/stdout_channel.h"

namespace otter::recorder {

namespace {

bool allNumbersFinite(const Event& value) {
  switch (value.type()) {
    case Event::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Event::value_t::array:
    case Event::value_t::object:
      for (const auto& item : value)
        if (!allNumbersFinite(item)) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> eventLine(const Event& event) {
  // nlohmann writes non-finite numbers as null; the parent would read a wrong value.
  if (!allNumbersFinite(event)) return std::nullopt;
  std::string line;
  try {
    line = event.dump(-1, ' ', false, Event::error_handler_t::strict);
  } catch (const Event::exception&) {
    return std::nullopt;  // keys or strings that are not UTF-8
  }
  if (!platform::isValidUtf8(line)) return std::nullopt;
  line.push_back('\n');
  return line;
}

EventChannel::EventChannel(LineWriter writer) : writer_(std::move(writer)) {}

void EventChannel::emit(const Event& event) {
  const auto line = eventLine(event);  // outside the lock: serialising can take a while
  if (!line) return;
  std::lock_guard lock(outputLock_);
  writer_(*line);
}

void EventChannel::fail(std::string_view message) {
  emit(Event{{"event", "error"}, {"message", std::string(message)}});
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
