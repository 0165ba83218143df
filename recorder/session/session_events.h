// Small helpers for the events a recording run reports.
#pragma once

#include <cmath>
#include <cstdint>

#include "recorder/front/event_channel.h"

namespace otter::recorder {

// A size or time as a JSON number: whole values are written without a fraction (1920, not
// 1920.0); anything else as it is.
inline Event jsonNumber(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

// Seconds between two host-clock times in nanoseconds.
inline double secondsBetween(std::int64_t from, std::int64_t to) {
  return static_cast<double>(to - from) / 1e9;
}

}  // namespace otter::recorder
