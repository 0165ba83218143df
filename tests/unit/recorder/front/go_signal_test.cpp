#include "recorder/front/go_signal.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace otter::recorder {
namespace {

using namespace std::chrono_literals;

// Waits on another thread; true when the wait returned within a few seconds. A wait that did
// not is released by a late fire, so that a failing test ends instead of hanging.
bool waitReturns(GoSignal& signal) {
  auto waited = std::async(std::launch::async, [&] { signal.wait(); });
  const bool returned = waited.wait_for(5s) == std::future_status::ready;
  if (!returned) signal.fire();
  return returned;
}

TEST(GoSignal, FiredBeforeTheWaitIsRemembered) {
  GoSignal signal;
  EXPECT_FALSE(signal.fired());
  signal.fire();
  EXPECT_TRUE(signal.fired());
  EXPECT_TRUE(waitReturns(signal));
  EXPECT_TRUE(waitReturns(signal)) << "a released latch stays released";
}

TEST(GoSignal, WaitReturnsOnlyAfterTheFire) {
  GoSignal signal;
  auto waited = std::async(std::launch::async, [&] { signal.wait(); });
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "returned before any fire";
  signal.fire();
  EXPECT_EQ(waited.wait_for(5s), std::future_status::ready);
}

TEST(GoSignal, ManyFiringThreadsReleaseTheWaiterOnce) {
  GoSignal signal;
  std::atomic<int> released{0};
  std::thread waiter([&] {
    signal.wait();
    ++released;
    signal.wait();  // stays released
    ++released;
  });
  std::vector<std::thread> firing;
  for (int i = 0; i < 8; ++i)
    firing.emplace_back([&] {
      for (int k = 0; k < 100; ++k) signal.fire();
    });
  for (auto& thread : firing) thread.join();
  waiter.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_TRUE(signal.fired());
}

// A fire racing the start of the wait is never lost, and the latch can be destroyed as soon as
// the waiter has passed.
TEST(GoSignal, RacingFireAndWaitNeverLoseTheRelease) {
  for (int round = 0; round < 300; ++round) {
    auto signal = std::make_unique<GoSignal>();
    std::thread firing([raw = signal.get()] { raw->fire(); });
    const bool returned = waitReturns(*signal);
    firing.join();
    ASSERT_TRUE(returned) << "round " << round;
  }
  // The waiter frees the latch the moment it passes, possibly while fire() is still running.
  for (int round = 0; round < 300; ++round) {
    auto* signal = new GoSignal;
    std::thread waiter([signal] {
      signal->wait();
      delete signal;
    });
    signal->fire();
    waiter.join();
  }
}

}  // namespace
}  // namespace otter::recorder
