#include "vision/events.h"

#include <cmath>
#include <cstdlib>

#include "platform/core/json_line.h"
#include "platform/core/stdout_channel.h"

namespace otter::vision {

std::optional<std::string> eventLine(const Event& event) {
  return platform::jsonLine(event);
}

void StdoutEvents::emit(const Event& event) {
  if (auto line = eventLine(event)) platform::writeStdoutLine(*line);
}

void StdoutEvents::fail(std::string_view message) {
  emit(Event{{"event", "error"}, {"message", std::string(message)}});
  // The line is written already. Ending without exit handlers leaves alone the threads still
  // loading the recognition models, which static destructors would pull the ground from under.
  std::_Exit(1);
}

double roundToMillis(double seconds) {
  return std::round(seconds * 1000) / 1000;
}

double roundToBoxPrecision(double value) {
  return std::round(value * 10000) / 10000;
}

}  // namespace otter::vision
