#include "recorder/front/control_input.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/main_loop.h"

namespace otter::recorder {
namespace {

using namespace std::chrono_literals;

// SIGTERM is sent to the whole test process below; every thread must have it blocked, so block
// it before main starts any thread. The threads of this binary inherit the mask.
const bool kTerminationBlocked = [] {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

struct WordsCase {
  const char* chunk;
  ControlWords expected;
};

class ControlWordsIn : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ControlWordsIn, FindsEachWordAnywhere) {
  EXPECT_EQ(controlWordsIn(GetParam().chunk), GetParam().expected) << GetParam().chunk;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlWordsIn,
    ::testing::Values(
        WordsCase{"go\n", {true, false, false}}, WordsCase{"rec\n", {false, true, false}},
        WordsCase{"stop\n", {false, false, true}}, WordsCase{"go\nrec\n", {true, true, false}},
        WordsCase{"stop\ngo\n", {true, false, true}}, WordsCase{"gostoprec", {true, true, true}},
        WordsCase{"record", {false, true, false}},  // a plain substring test
        WordsCase{"GO STOP", {false, false, false}},
        WordsCase{"hello there", {false, false, false}},
        WordsCase{"\xff go rec stop", {false, false, false}},
        WordsCase{"\xc3(go", {false, false, false}}, WordsCase{"다시 go", {true, false, false}}));

class ControlChunk : public ::testing::Test {
 protected:
  GoSignal go;
  GoSignal rec;
  int stops = 0;
  bool goBeforeStop = false;
  bool recBeforeStop = false;
  RecordControls controls{go, rec, [this] {
                            ++stops;
                            goBeforeStop = go.fired();
                            recBeforeStop = rec.fired();
                          }};
  SplitWords split;
};

TEST_F(ControlChunk, TakesEffectInTheOrderGoRecStop) {
  handleControlChunk("stop rec go", split, controls);
  EXPECT_TRUE(go.fired());
  EXPECT_TRUE(rec.fired());
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(goBeforeStop);
  EXPECT_TRUE(recBeforeStop);
}

TEST_F(ControlChunk, GoAndRecInOneChunkReleaseBoth) {
  handleControlChunk("go\nrec\n", split, controls);
  EXPECT_TRUE(go.fired());
  EXPECT_TRUE(rec.fired());
  EXPECT_EQ(stops, 0);
}

TEST_F(ControlChunk, EndOfInputStops) {
  handleControlChunk("", split, controls);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(go.fired());
  EXPECT_FALSE(rec.fired());
}

TEST_F(ControlChunk, InvalidUtf8AndGarbageAreIgnored) {
  handleControlChunk("\xfe\xff stop go", split, controls);
  handleControlChunk("nothing to see", split, controls);
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(go.fired());
  EXPECT_FALSE(rec.fired());
}

// Reads the parent made into pieces: each word is found once, whatever the pieces.
struct SplitCase {
  std::vector<std::string> chunks;
  ControlWords expected;
  int stops;
};

class SplitChunks : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitChunks, WordsCutByAReadAreFoundOnce) {
  GoSignal go;
  GoSignal rec;
  int stops = 0;
  SplitWords split;
  const RecordControls controls{go, rec, [&stops] { ++stops; }};
  for (const std::string& chunk : GetParam().chunks) handleControlChunk(chunk, split, controls);
  EXPECT_EQ((ControlWords{go.fired(), rec.fired(), stops > 0}), GetParam().expected);
  EXPECT_EQ(stops, GetParam().stops);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitChunks,
    ::testing::Values(SplitCase{{"st", "op\n"}, {false, false, true}, 1},
                      SplitCase{{"s", "t", "o", "p"}, {false, false, true}, 1},
                      SplitCase{{"g", "o\nre", "c\n"}, {true, true, false}, 0},
                      SplitCase{{"sto", "p\ngo"}, {true, false, true}, 1},
                      // a word whole in one read is not found again through the next
                      SplitCase{{"stop", "\n"}, {false, false, true}, 1},
                      SplitCase{{"xgo", "o"}, {true, false, false}, 0},
                      // bytes that are not UTF-8 hold no word and break the join
                      SplitCase{{"st", "\xff", "op"}, {false, false, false}, 0},
                      SplitCase{{"st\xff", "op"}, {false, false, false}, 0},
                      SplitCase{{"to", "p"}, {false, false, false}, 0}));

// Counts stop requests, which arrive on background tasks.
class StopCounter {
 public:
  void operator()() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class RecordControlsOnTheLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTerminationBlocked);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
    installRecordControls(loop, readEnd, RecordControls{go, rec, [this] { stops(); }});
    loopThread = std::thread([this] { loop.run(); });
  }
  void TearDown() override {
    loop.stop();
    loopThread.join();
    go.fire();  // lets any waiter of a failed test finish
    rec.fire();
    closeInput();
    ::close(readEnd);
  }
  void send(std::string_view text) {
    ASSERT_EQ(::write(writeEnd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (writeEnd >= 0) ::close(writeEnd);
    writeEnd = -1;
  }
  static bool released(GoSignal& signal) {
    auto waited = std::async(std::launch::async, [&] { signal.wait(); });
    const bool ready = waited.wait_for(5s) == std::future_status::ready;
    if (!ready) signal.fire();
    return ready;
  }

  platform::MainLoop loop;
  GoSignal go;
  GoSignal rec;
  StopCounter stops;
  int readEnd = -1;
  int writeEnd = -1;
  std::thread loopThread;
};

TEST_F(RecordControlsOnTheLoop, WordsFromTheInputReleaseTheLatches) {
  send("go\n");
  EXPECT_TRUE(released(go));
  EXPECT_FALSE(rec.fired());
  send("rec\n");
  EXPECT_TRUE(released(rec));
  EXPECT_EQ(stops.count(), 0);
  send("stop\n");
  EXPECT_TRUE(stops.waitFor(1));
}

TEST_F(RecordControlsOnTheLoop, AStopWrittenInTwoPiecesStops) {
  send("st");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stops.count(), 0);
  send("op\n");
  EXPECT_TRUE(stops.waitFor(1));
}

TEST_F(RecordControlsOnTheLoop, EndOfInputStopsOnce) {
  closeInput();
  EXPECT_TRUE(stops.waitFor(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stops.count(), 1) << "the ended input must not be read again";
}

TEST_F(RecordControlsOnTheLoop, TerminationSignalStops) {
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_TRUE(stops.waitFor(1));
  EXPECT_FALSE(go.fired());
}

}  // namespace
}  // namespace otter::recorder
