#include "vision/events.h"

#include <cmath>
#include <cstdlib>

#include "platform/core/json_line.h"

namespace otter::vision {

void StdoutEvents::emit(const Event& event) {
  platform::writeJsonLine(event);
}

void StdoutEvents::fail(std::string_view message) {
  emit(platform::errorEvent(message));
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
