#include "platform/core/main_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace otter::platform {
namespace {

using namespace std::chrono_literals;

// Signals are sent to the whole test process; every thread must have them blocked, so block them
// before main starts any thread. The threads of this binary inherit the mask.
const bool kSignalsBlocked = [] {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

// A loop on the test thread that gives up after a few seconds instead of hanging a failed test.
class MainLoopTest : public ::testing::Test {
 protected:
  // Runs the loop until something stops it; false when the safety limit stopped it.
  bool runLoop() {
    bool timedOut = false;
    const auto guard = loop.addRepeatingTimer(5s, [&] {
      timedOut = true;
      loop.stop();
    });
    loop.run();
    loop.cancelTimer(guard);
    return !timedOut;
  }

  MainLoop loop;
};

TEST_F(MainLoopTest, RepeatingTimerFiresUntilCancelledFromItsTick) {
  int ticks = 0;
  bool onLoopThread = true;
  MainLoop::TimerId id = 0;
  id = loop.addRepeatingTimer(2ms, [&] {
    onLoopThread = onLoopThread && loop.isLoopThread();
    if (++ticks == 5) loop.cancelTimer(id);
  });
  int laterTicks = 0;
  loop.addRepeatingTimer(20ms, [&] {
    if (++laterTicks == 4) loop.stop();
  });
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(ticks, 5) << "no tick after the cancel";
  EXPECT_TRUE(onLoopThread);
  EXPECT_FALSE(loop.isLoopThread()) << "run() has returned";
}

TEST_F(MainLoopTest, TimerCancelledFromAnotherThreadStops) {
  std::atomic<int> ticks{0};
  const auto id = loop.addRepeatingTimer(1ms, [&] { ++ticks; });
  std::thread other([&] {
    while (ticks.load() < 3) std::this_thread::sleep_for(1ms);
    loop.cancelTimer(id);
    loop.cancelTimer(id);  // twice is harmless
    const int atCancel = ticks.load();
    std::this_thread::sleep_for(30ms);
    // At most a tick that had already begun.
    EXPECT_LE(ticks.load(), atCancel + 1);
    loop.stop();
  });
  ASSERT_TRUE(runLoop());
  other.join();
}

TEST_F(MainLoopTest, TerminationSignalArrivesOnTheLoopThread) {
  ASSERT_TRUE(kSignalsBlocked);
  int terms = 0;
  int user = 0;
  bool onLoopThread = false;
  loop.addSignalHandler(SIGUSR1, [&] { ++user; });
  loop.addSignalHandler(SIGTERM, [&] {
    ++terms;
    onLoopThread = loop.isLoopThread();
    loop.stop();
  });
  loop.post([] { ::kill(::getpid(), SIGTERM); });
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(terms, 1);
  EXPECT_EQ(user, 0);
  EXPECT_TRUE(onLoopThread);

  // Both sources stay active, each with its own handler.
  loop.post([] { ::kill(::getpid(), SIGUSR1); });
  loop.addRepeatingTimer(1ms, [&] {
    if (user == 1) ::kill(::getpid(), SIGTERM);
  });
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(user, 1);
  EXPECT_EQ(terms, 2);
}

class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~Pipe() {
    closeWrite();
    ::close(readEnd);
  }
  void write(std::string_view text) {
    EXPECT_EQ(::write(writeEnd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeWrite() {
    if (writeEnd >= 0) ::close(writeEnd);
    writeEnd = -1;
  }
  int readEnd = -1;
  int writeEnd = -1;
};

TEST_F(MainLoopTest, InputChunksThenOneEndOfInput) {
  Pipe pipe;
  std::string received;
  int ends = 0;
  bool onLoopThread = true;
  loop.watchInput(pipe.readEnd, [&](std::string_view chunk) {
    onLoopThread = onLoopThread && loop.isLoopThread();
    if (!chunk.empty()) {
      received += chunk;
      return;
    }
    ++ends;
    // Keep running a little: an ended input must not be reported again.
    loop.addRepeatingTimer(30ms, [&] { loop.stop(); });
  });
  std::thread writer([&] {
    pipe.write("go\n");
    std::this_thread::sleep_for(10ms);
    pipe.write("rec\n");
    std::this_thread::sleep_for(10ms);
    pipe.closeWrite();
  });
  ASSERT_TRUE(runLoop());
  writer.join();
  EXPECT_EQ(received, "go\nrec\n");
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(onLoopThread);
}

TEST_F(MainLoopTest, UnpollableInputsAreReadToTheirEnd) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string content(200 * 1024, 'x');
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
  std::fflush(file);
  std::rewind(file);
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);

  for (int fd : {::fileno(file), devNull}) {
    std::string received;
    int ends = 0;
    loop.watchInput(fd, [&](std::string_view chunk) {
      if (chunk.empty()) {
        ++ends;
        loop.stop();
      }
      received += chunk;
    });
    ASSERT_TRUE(runLoop());
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(received, fd == devNull ? std::string() : content);
  }
  ::close(devNull);
  std::fclose(file);
}

TEST_F(MainLoopTest, PostedWorkRunsOnTheLoopInOrderFromEveryThread) {
  constexpr int kThreads = 4;
  constexpr int kPostsEach = 500;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the loop thread only
  int total = 0;
  bool onLoopThread = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPostsEach; ++i)
        loop.post([&, t, i] {
          onLoopThread = onLoopThread && loop.isLoopThread();
          seen[t].push_back(i);
          if (++total == kThreads * kPostsEach) loop.stop();
        });
    });
  ASSERT_TRUE(runLoop());
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(onLoopThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPostsEach));
    for (int i = 0; i < kPostsEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST_F(MainLoopTest, StopFromAnotherThreadEndsRunAndKeepsPendingWork) {
  std::thread stopper([&] { loop.stop(); });
  ASSERT_TRUE(runLoop());
  stopper.join();

  // Work posted after a stop runs in the next run(), in order.
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.stop();
  });
  loop.post([&] {
    order.push_back(2);
    loop.stop();
  });
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(order, std::vector<int>{1});
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace otter::platform
