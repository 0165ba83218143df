#include "vision/events.h"

#include <cmath>
#include <cstdlib>

#include "platform/stdout_channel.h"

namespace otter::vision {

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

void StdoutEvents::emit(const Event& event) {
  if (auto line = eventLine(event)) platform::writeStdoutLine(*line);
}

void StdoutEvents::fail(std::string_view message) {
  emit(Event{{"event", "error"}, {"message", std::string(message)}});
  std::exit(1);
}

double roundToMillis(double seconds) {
  return std::round(seconds * 1000) / 1000;
}

double roundToBoxPrecision(double value) {
  return std::round(value * 10000) / 10000;
}

}  // namespace otter::vision
