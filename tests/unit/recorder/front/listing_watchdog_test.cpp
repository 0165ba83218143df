#include "recorder/front/listing_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace otter::recorder {
namespace {

using namespace std::chrono_literals;

// Runs the watchdog on a loop of its own until it ends the "process".
struct WatchedListing {
  explicit WatchedListing(std::function<bool()> parentGone) {
    ListingWatchdog watchdog;
    watchdog.interval = 10ms;
    watchdog.limit = 150ms;
    watchdog.parentGone = std::move(parentGone);
    watchdog.emit = [this](const nlohmann::json& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
    };
    watchdog.exit = [this](int status) {
      std::lock_guard lock(mutex);
      exits.push_back(status);
      endedAt = std::chrono::steady_clock::now();
      loop.stop();
    };
    started = std::chrono::steady_clock::now();
    watchListing(loop, std::move(watchdog));
    std::thread runner([this] { loop.run(); });
    runner.join();
  }

  platform::MainLoop loop;
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  std::vector<int> exits;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point endedAt;
};

TEST(ListingWatchdog, AListingThatNeverEndsGetsTheTimeLimitEventOnce) {
  WatchedListing run([] { return false; });
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0], (nlohmann::json{{"event", "windows"},
                                           {"windows", nlohmann::json::array()},
                                           {"error", kListingTooSlow}}));
  EXPECT_EQ(run.exits, std::vector<int>{0});
  const auto waited = run.endedAt - run.started;
  EXPECT_GT(waited, 150ms) << "only once the limit has passed";
  EXPECT_LT(waited, 2s);
}

TEST(ListingWatchdog, AParentThatHasGoneEndsItSilently) {
  std::atomic<int> checks{0};
  WatchedListing run([&] { return ++checks >= 3; });
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(run.exits, std::vector<int>{0});
  EXPECT_EQ(checks, 3);
}

}  // namespace
}  // namespace otter::recorder
