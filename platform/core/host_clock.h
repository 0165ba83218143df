// The host clock: CLOCK_MONOTONIC, the clock of capture, audio and camera times.
#pragma once

#include <cstdint>

#include "platform/core/media_time.h"

namespace otter::platform {

// Host time now, in nanoseconds.
std::int64_t hostNowNanoseconds();

// Host time now, in seconds; directly comparable with the seconds of host media times.
double hostNow();

// Host time now as a media time on the nanosecond scale.
MediaTime hostTimeNow();

}  // namespace otter::platform
