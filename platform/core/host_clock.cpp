#include "platform/core/host_clock.h"

#include <time.h>

namespace otter::platform {

std::int64_t hostNowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace otter::platform
