#include "recorder/front/listing_watchdog.h"

#include <memory>
#include <optional>
#include <utility>

namespace otter::recorder {

void watchListing(platform::MainLoop& loop, ListingWatchdog watchdog) {
  using Clock = std::chrono::steady_clock;
  struct State {
    ListingWatchdog watchdog;
    Clock::time_point start;
    std::optional<platform::MainLoop::TimerId> timer;
    bool ended = false;
  };
  auto state = std::make_shared<State>(State{std::move(watchdog), Clock::now(), std::nullopt});
  const auto end = [&loop, state](int status) {
    state->ended = true;
    if (state->timer) loop.cancelTimer(*state->timer);
    state->watchdog.exit(status);
  };
  state->timer = loop.addRepeatingTimer(state->watchdog.interval, [state, end] {
    if (state->ended) return;
    if (state->watchdog.parentGone && state->watchdog.parentGone()) {
      end(0);
      return;
    }
    if (Clock::now() - state->start > state->watchdog.limit) {
      state->watchdog.emit(
          {{"event", "windows"}, {"windows", nlohmann::json::array()}, {"error", kListingTooSlow}});
      end(0);
    }
  });
}

}  // namespace otter::recorder
