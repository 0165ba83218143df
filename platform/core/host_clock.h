// The host clock: CLOCK_MONOTONIC, the clock of capture, audio and camera times.
#pragma once

#include <cstdint>

namespace otter::platform {

// Host time now, in nanoseconds.
std::int64_t hostNowNanoseconds();

}  // namespace otter::platform
