#include "recorder/discovery/timeout_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace otter::recorder {
namespace {

using namespace std::chrono_literals;

// Tasks on threads the test joins at the end.
struct Tasks {
  ~Tasks() {
    for (auto& thread : threads) thread.join();
  }
  std::function<void(std::function<void()>)> starter() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex);
      threads.emplace_back(std::move(work));
    };
  }
  std::mutex mutex;
  std::vector<std::thread> threads;
};

TEST(WithTimeout, AResultBeforeTheLimitIsTaken) {
  Tasks tasks;
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::string> result = withTimeout<std::string>(
      2s,
      [] {
        std::this_thread::sleep_for(20ms);
        return std::optional<std::string>("data:image/jpeg;base64,AA==");
      },
      tasks.starter());
  EXPECT_EQ(result, "data:image/jpeg;base64,AA==");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s)
      << "the caller does not wait for the limit";
}

TEST(WithTimeout, AnOperationThatDoesNotFinishGivesNothingAtTheLimitAndItsLateResultIsDropped) {
  Tasks tasks;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  const auto start = std::chrono::steady_clock::now();
  const std::optional<int> result = withTimeout<int>(
      100ms,
      [released, &finished] {
        released.wait();
        finished = true;
        return std::optional<int>(7);
      },
      tasks.starter());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, std::nullopt);
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 1s);
  // The operation was not cancelled: it runs to its end after the caller has gone on.
  release.set_value();
  for (auto& thread : tasks.threads) thread.join();
  tasks.threads.clear();
  EXPECT_TRUE(finished);
}

TEST(WithTimeout, NothingAtOnceIsNothing) {
  Tasks tasks;
  EXPECT_EQ(withTimeout<int>(
                2s, [] { return std::optional<int>(); }, tasks.starter()),
            std::nullopt);
}

TEST(ResumeOnce, RacersResumeTheCallerExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> resumed{0};
    std::atomic<int> value{-1};
    ResumeOnce<int> guard([&](std::optional<int> v) {
      ++resumed;
      value = v.value_or(0);
    });
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    std::vector<std::thread> racers;
    for (int i = 1; i <= 4; ++i) {
      racers.emplace_back([&, i] {
        while (!go) {
        }
        if (guard.resume(i % 2 ? std::optional<int>(i) : std::nullopt)) ++winners;
      });
    }
    go = true;
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(winners, 1);
    EXPECT_NE(value, -1);
  }
}

}  // namespace
}  // namespace otter::recorder
