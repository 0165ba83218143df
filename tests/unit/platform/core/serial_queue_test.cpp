#include "platform/core/serial_queue.h"

#include <pthread.h>
#include <signal.h>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/background_task.h"

namespace otter::platform {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInSubmissionOrderOnItsOwnNamedThread) {
  SerialQueue queue("ottercap.capture");
  std::vector<int> order;  // touched on the queue only
  bool onQueue = true;
  for (int i = 0; i < 1000; ++i)
    queue.async([&, i] {
      onQueue = onQueue && queue.isCurrent();
      order.push_back(i);
    });
  char name[32] = {};
  queue.sync([&] { ::pthread_getname_np(::pthread_self(), name, sizeof name); });
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_TRUE(onQueue);
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_STREQ(name, "ottercap.captur");  // the kernel keeps 15 bytes
}

TEST(SerialQueue, SyncWaitsForEarlierWorkAndItsOwn) {
  SerialQueue queue("test.sync");
  bool earlierDone = false;
  queue.async([&] {
    std::this_thread::sleep_for(20ms);
    earlierDone = true;
  });
  bool sawEarlier = false;
  bool ran = false;
  queue.sync([&] {
    sawEarlier = earlierDone;
    ran = true;
  });
  EXPECT_TRUE(sawEarlier);
  EXPECT_TRUE(ran);
}

TEST(SerialQueue, SyncFromManyThreadsIsSerialised) {
  SerialQueue queue("test.many");
  long counter = 0;  // plain: only the queue touches it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) queue.sync([&] { ++counter; });
    });
  for (auto& thread : threads) thread.join();
  long total = 0;
  queue.sync([&] { total = counter; });
  EXPECT_EQ(total, 800);
}

TEST(SerialQueue, SyncHandsBackTheException) {
  SerialQueue queue("test.throw");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  int after = 0;
  queue.sync([&] { after = 1; });
  EXPECT_EQ(after, 1) << "the queue goes on after a throwing sync";
}

TEST(SerialQueue, DestructionRunsWhatIsStillQueued) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("test.drain");
    queue.async([] { std::this_thread::sleep_for(20ms); });
    for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(SerialQueueDeathTest, SyncFromItsOwnThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SerialQueue queue("test.self");
        queue.sync([&] { queue.sync([] {}); });
      },
      "");
}

TEST(BackgroundTask, RunsOnAnotherThreadWithTheCallersSignalMask) {
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &previous), 0);

  // Shared: the detached thread may still hold it when the test has finished.
  auto result = std::make_shared<std::promise<std::pair<std::thread::id, bool>>>();
  auto future = result->get_future();
  startBackgroundTask([result] {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    result->set_value({std::this_thread::get_id(), sigismember(&mask, SIGUSR2) == 1});
  });
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const auto [id, blocked] = future.get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(blocked);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace otter::platform
