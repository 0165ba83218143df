// The guard of a window listing: the parent must not wait forever for its answer, and a listing
// whose parent has gone has nobody to answer.
#pragma once

#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/core/main_loop.h"

namespace otter::recorder {

inline constexpr const char* kListingTooSlow =
    "창 목록을 가져오는 데 너무 오래 걸립니다. 잠시 뒤 새로고침하세요.";

struct ListingWatchdog {
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  std::chrono::nanoseconds limit = std::chrono::seconds(15);
  // True once the parent process has gone (this process was handed to init).
  std::function<bool()> parentGone;
  std::function<void(const nlohmann::json&)> emit;
  // Ends the process with the status; a test double may return, and the watchdog then stops.
  std::function<void(int status)> exit;
};

// Checks on `loop` every interval, from now on: a parent that has gone ends the process silently
// (status 0); once more than the limit has passed, the time-limit "windows" event (an empty list
// and the error) ends it with status 0.
void watchListing(platform::MainLoop& loop, ListingWatchdog watchdog);

}  // namespace otter::recorder
