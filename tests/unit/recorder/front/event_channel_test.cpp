#include "recorder/front/event_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/json_line.h"

namespace otter::recorder {
namespace {

using namespace std::chrono_literals;

// Both ends of a pipe, closed on destruction.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    closeWrite();
    if (read_ >= 0) ::close(read_);
  }
  int readEnd() const { return read_; }
  int writeEnd() const { return write_; }
  void closeWrite() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  void closeRead() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }
  // Everything until every write end is closed.
  std::string readAll() {
    std::string all;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "output ends inside a line";
  return lines;
}

// The lines a channel on a pipe writes while `use` runs, read as they come.
std::vector<std::string> linesWritten(const std::function<void(EventChannel&)>& use) {
  Pipe pipe;
  std::string received;
  std::thread reader([&] { received = pipe.readAll(); });
  {
    EventChannel channel(pipe.writeEnd());
    use(channel);
  }  // waits until everything is written
  pipe.closeWrite();
  reader.join();
  return splitLines(received);
}

// A writer stuck on a pipe nobody reads: a one-page pipe and a line longer than it.
struct StuckWriter {
  StuckWriter() {
    ::fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096);
    channel.emit(Event{{"event", "input"}, {"fill", std::string(65536, 'x')}});
  }
  // A writer still stuck (a failed test) fails on the closed pipe, so the channel can end.
  ~StuckWriter() { pipe.closeRead(); }
  Pipe pipe;
  EventChannel channel{pipe.writeEnd()};
};

// Writing to a reader that has gone must fail with EPIPE, not end the test binary.
const bool kBrokenPipeIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

TEST(EventChannel, WritesOneCompactLine) {
  const auto lines = linesWritten([](EventChannel& channel) {
    channel.emit(Event{{"event", "started"}, {"width", 1920}, {"height", 1080}});
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find(' '), std::string::npos) << lines[0];
  EXPECT_EQ(Event::parse(lines[0]),
            (Event{{"event", "started"}, {"width", 1920}, {"height", 1080}}));
}

TEST(EventChannel, LineBreakInAMessageStaysOnOneLine) {
  const auto lines = linesWritten([](EventChannel& channel) {
    channel.emit(Event{{"event", "warning"}, {"message", "first\nsecond\r\n"}});
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Event::parse(lines[0])["message"], "first\nsecond\r\n");
}

TEST(EventChannel, KoreanTextRoundTrips) {
  const std::string message = "화면 기록 권한이 필요합니다. 😀";
  const auto lines = linesWritten([&](EventChannel& channel) {
    channel.emit(Event{{"event", "warning"}, {"message", message}});
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(message), std::string::npos) << "written as UTF-8, not escaped";
  EXPECT_EQ(Event::parse(lines[0])["message"], message);
}

TEST(EventChannel, RefusesWhatJsonCannotCarryAndGoesOn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Event refused[] = {
      Event{{"event", "finished"}, {"duration", nan}},
      Event{{"event", "level"}, {"mic", -inf}},
      Event{{"event", "input"}, {"cursor", Event::array({Event{{"x", 1.0}, {"t", inf}}})}},
      Event{{"event", "warning"}, {"message", std::string("bad \xff byte")}},
      Event{{"event", "warning"}, {"message", std::string("lone surrogate \xed\xa0\x80")}},
      Event{{"event", "warning"}, {std::string("\xc3"), "key not UTF-8"}},
  };
  const auto lines = linesWritten([&](EventChannel& channel) {
    for (const Event& event : refused) {
      EXPECT_FALSE(platform::jsonLine(event))
          << event.dump(-1, ' ', false, Event::error_handler_t::replace);
      channel.emit(event);
    }
    channel.emit(Event{{"event", "level"}, {"mic", 0.5}, {"none", nullptr}});
  });
  ASSERT_EQ(lines.size(), 1u) << "the channel still works after refusing";
  EXPECT_EQ(Event::parse(lines[0])["mic"], 0.5);
}

// Every thread's lines arrive whole, all of them, each thread's in the order it emitted them.
TEST(EventChannel, ConcurrentEmittersLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  const auto lines = linesWritten([](EventChannel& channel) {
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t) {
      emitters.emplace_back([&channel, t] {
        const std::string filler(64 + t * 16, static_cast<char>('a' + t));
        for (int i = 0; i < kLinesEach; ++i)
          channel.emit(Event{{"event", "input"}, {"thread", t}, {"seq", i}, {"text", filler}});
      });
    }
    for (auto& emitter : emitters) emitter.join();
  });
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    const Event event = Event::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << "mixed line: " << line;
    const int t = event["thread"];
    ASSERT_EQ(event["text"], std::string(64 + t * 16, static_cast<char>('a' + t)));
    EXPECT_EQ(event["seq"], next[t]++) << "a thread's lines keep their order";
  }
}

// A parent that does not read holds up nobody: emit returns at once however much is queued, and
// everything arrives once the parent reads again.
TEST(EventChannel, EmitNeverWaitsOnAReaderThatDoesNotRead) {
  StuckWriter stuck;
  auto emitted = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5000; ++i)
      stuck.channel.emit(Event{{"event", "input"}, {"seq", i}, {"text", std::string(200, 'y')}});
  });
  ASSERT_EQ(emitted.wait_for(5s), std::future_status::ready) << "emit waited on the reader";

  std::string received;
  std::thread reader([&] { received = stuck.pipe.readAll(); });
  EXPECT_TRUE(stuck.channel.flush(10s));
  stuck.pipe.closeWrite();
  reader.join();
  const auto lines = splitLines(received);
  ASSERT_EQ(lines.size(), 5001u);
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(Event::parse(lines[i + 1])["seq"], i);
}

// While the parent is away a "level" or "preview" keeps its place, showing the newest one;
// every other event is kept.
TEST(EventChannel, ANewerLevelOrPreviewReplacesTheOneWaiting) {
  StuckWriter stuck;
  const auto input = [](int n) { return Event{{"event", "input"}, {"n", n}}; };
  const auto level = [](double mic) { return Event{{"event", "level"}, {"mic", mic}}; };
  const auto preview = [](const char* jpeg) { return Event{{"event", "preview"}, {"jpeg", jpeg}}; };
  for (const Event& event : {input(1), level(0.1), input(2), level(0.2), preview("a"), level(0.3),
                             preview("b"), input(3), Event{{"event", "finished"}}}) {
    stuck.channel.emit(event);
  }
  std::string received;
  std::thread reader([&] { received = stuck.pipe.readAll(); });
  ASSERT_TRUE(stuck.channel.flush(10s));
  // A replaceable event emitted after the last one went out queues anew.
  stuck.channel.emit(level(0.4));
  ASSERT_TRUE(stuck.channel.flush(10s));
  stuck.pipe.closeWrite();
  reader.join();
  auto lines = splitLines(received);
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());  // the line that filled the pipe
  std::vector<Event> got;
  for (const auto& line : lines) got.push_back(Event::parse(line));
  EXPECT_EQ(got, (std::vector<Event>{input(1), level(0.3), input(2), preview("b"), input(3),
                                     Event{{"event", "finished"}}, level(0.4)}));
}

TEST(EventChannel, WantsAReplaceableEventWhenNoneWaitsOrTheOneWaitingIsStale) {
  StuckWriter stuck;
  EXPECT_TRUE(stuck.channel.wants("preview", 1000ms));
  stuck.channel.emit(Event{{"event", "preview"}, {"jpeg", "a"}});
  EXPECT_FALSE(stuck.channel.wants("preview", 1000ms)) << "one is waiting";
  EXPECT_TRUE(stuck.channel.wants("level", 1000ms)) << "each kind has a place of its own";
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(stuck.channel.wants("preview", 10ms)) << "the one waiting is stale";

  std::thread reader([&] { stuck.pipe.readAll(); });
  ASSERT_TRUE(stuck.channel.flush(10s));
  EXPECT_TRUE(stuck.channel.wants("preview", 1000ms)) << "written: the place is free again";
  stuck.pipe.closeWrite();
  reader.join();
}

// The end of the process waits for a parent that reads, however slowly, and gives up on one that
// has stopped reading.
TEST(EventChannel, FlushWaitsWhileTheReaderTakesSomethingAndGivesUpWhenItStops) {
  StuckWriter stuck;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(stuck.channel.flush(300ms));
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);

  // A page every 50 ms: the whole line takes well over the limit, but something moves in each.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char page[4096];
    while (reading) {
      const ssize_t n = ::read(stuck.pipe.readEnd(), page, sizeof page);
      if (n <= 0) return;
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto slowBegan = std::chrono::steady_clock::now();
  EXPECT_TRUE(stuck.channel.flush(300ms));
  EXPECT_GT(std::chrono::steady_clock::now() - slowBegan, 300ms) << "the reader was slow";
  reading = false;
  stuck.pipe.closeWrite();
  reader.join();
}

TEST(EventChannel, AReaderThatHasGoneEndsOutputQuietly) {
  ASSERT_TRUE(kBrokenPipeIgnored);
  Pipe pipe;
  EventChannel channel(pipe.writeEnd());
  pipe.closeRead();
  channel.emit(Event{{"event", "warning"}, {"message", "nobody reads this"}});
  EXPECT_FALSE(channel.flush(5s));
  channel.emit(Event{{"event", "finished"}});
  EXPECT_FALSE(channel.wants("preview", 0ms));
}

TEST(EventChannel, StandardOutputChannelWritesToFileDescriptorOne) {
  Pipe pipe;
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(pipe.writeEnd(), STDOUT_FILENO), 0);
  emit(Event{{"event", "warning"}, {"message", "마이크를 켤 수 없습니다"}});
  emit(Event{{"event", "level"}, {"mic", std::numeric_limits<double>::infinity()}});
  EXPECT_TRUE(standardOutput().flush(5s));
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  pipe.closeWrite();
  EXPECT_EQ(pipe.readAll(), "{\"event\":\"warning\",\"message\":\"마이크를 켤 수 없습니다\"}\n");
}

// Blocks SIGTERM here after making a channel, sends it to the process and ends with 7 once this
// thread has taken it; a writer thread that takes it ends the process with the signal instead.
[[noreturn]] void makeAChannelAndTakeATermination(int fd) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  EventChannel channel(fd);
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  ::kill(::getpid(), SIGTERM);
  const timespec wait{5, 0};
  std::_Exit(::sigtimedwait(&term, nullptr, &wait) == SIGTERM ? 7 : 8);
}

// A termination signal is for the thread that waits for it: the writer thread must not take it,
// whatever mask the thread that made the channel had.
TEST(EventChannelDeathTest, TheWriterThreadTakesNoSignals) {
  Pipe pipe;
  EXPECT_EXIT(makeAChannelAndTakeATermination(pipe.writeEnd()), ::testing::ExitedWithCode(7), "");
}

TEST(EventChannelDeathTest, FailWritesWhatIsQueuedThenTheErrorAndExitsWithOne) {
  Pipe pipe;
  // The channel is made in the child: a forked process has none of its parent's threads.
  EXPECT_EXIT(
      {
        EventChannel channel(pipe.writeEnd());
        channel.emit(Event{{"event", "prepared"}});
        channel.fail("녹화를 시작할 수 없습니다\n(두 번째 줄)");
      },
      ::testing::ExitedWithCode(1), "");
  pipe.closeWrite();
  const auto lines = splitLines(pipe.readAll());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Event::parse(lines[0]), (Event{{"event", "prepared"}}));
  EXPECT_EQ(Event::parse(lines[1]),
            (Event{{"event", "error"}, {"message", "녹화를 시작할 수 없습니다\n(두 번째 줄)"}}));
}

}  // namespace
}  // namespace otter::recorder
