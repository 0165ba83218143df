#include "recorder/front/event_channel.h"

#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/json_line.h"

namespace otter::recorder {
namespace {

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

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "output ends inside a line";
  return lines;
}

struct Collected {
  std::vector<std::string> lines;
};

EventChannel collectingChannel(Collected& out) {
  return EventChannel([&out](std::string_view line) { out.lines.emplace_back(line); });
}

TEST(EventChannel, WritesOneCompactLine) {
  Collected out;
  EventChannel channel = collectingChannel(out);
  channel.emit(Event{{"event", "started"}, {"width", 1920}, {"height", 1080}});
  ASSERT_EQ(out.lines.size(), 1u);
  const std::string& line = out.lines[0];
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find_first_of(" \n"), line.size() - 1) << line;
  EXPECT_EQ(Event::parse(line), (Event{{"event", "started"}, {"width", 1920}, {"height", 1080}}));
}

TEST(EventChannel, LineBreakInAMessageStaysOnOneLine) {
  Collected out;
  EventChannel channel = collectingChannel(out);
  channel.emit(Event{{"event", "warning"}, {"message", "first\nsecond\r\n"}});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].find('\n'), out.lines[0].size() - 1);
  EXPECT_EQ(Event::parse(out.lines[0])["message"], "first\nsecond\r\n");
}

TEST(EventChannel, KoreanTextRoundTrips) {
  const std::string message = "화면 기록 권한이 필요합니다. 😀";
  Collected out;
  EventChannel channel = collectingChannel(out);
  channel.emit(Event{{"event", "warning"}, {"message", message}});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_NE(out.lines[0].find(message), std::string::npos) << "written as UTF-8, not escaped";
  EXPECT_EQ(Event::parse(out.lines[0])["message"], message);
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
  Collected out;
  EventChannel channel = collectingChannel(out);
  for (const Event& event : refused) {
    EXPECT_FALSE(platform::jsonLine(event))
        << event.dump(-1, ' ', false, Event::error_handler_t::replace);
    channel.emit(event);
  }
  EXPECT_TRUE(out.lines.empty());
  channel.emit(Event{{"event", "level"}, {"mic", 0.5}, {"none", nullptr}});
  EXPECT_EQ(out.lines.size(), 1u) << "the channel still works after refusing";
}

// Writes each line in several pieces, as the kernel may for a large line: without the channel's
// lock, lines of different threads would mix.
TEST(EventChannel, ConcurrentWritersNeverInterleaveLines) {
  Pipe pipe;
  std::string received;
  std::thread reader([&] { received = pipe.readAll(); });
  {
    EventChannel channel([fd = pipe.writeEnd()](std::string_view line) {
      const std::size_t piece = line.size() / 3 + 1;
      for (std::size_t at = 0; at < line.size(); at += piece) {
        writeAll(fd, line.substr(at, piece));
        std::this_thread::yield();
      }
    });
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&channel, t] {
        const std::string filler(64 + t * 16, static_cast<char>('a' + t));
        for (int i = 0; i < kLinesEach; ++i)
          channel.emit(Event{{"event", "input"}, {"thread", t}, {"seq", i}, {"text", filler}});
      });
    }
    for (auto& writer : writers) writer.join();
    pipe.closeWrite();
    reader.join();

    const auto lines = splitLines(received);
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
}

TEST(EventChannel, StandardOutputChannelWritesToFileDescriptorOne) {
  Pipe pipe;
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(pipe.writeEnd(), STDOUT_FILENO), 0);
  emit(Event{{"event", "warning"}, {"message", "마이크를 켤 수 없습니다"}});
  emit(Event{{"event", "level"}, {"mic", std::numeric_limits<double>::infinity()}});
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  pipe.closeWrite();
  EXPECT_EQ(pipe.readAll(), "{\"event\":\"warning\",\"message\":\"마이크를 켤 수 없습니다\"}\n");
}

TEST(EventChannelDeathTest, FailWritesOneErrorObjectAndExitsWithOne) {
  Pipe pipe;
  EventChannel channel([fd = pipe.writeEnd()](std::string_view line) { writeAll(fd, line); });
  EXPECT_EXIT(channel.fail("녹화를 시작할 수 없습니다\n(두 번째 줄)"), ::testing::ExitedWithCode(1),
              "");
  pipe.closeWrite();
  const auto lines = splitLines(pipe.readAll());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Event::parse(lines[0]),
            (Event{{"event", "error"}, {"message", "녹화를 시작할 수 없습니다\n(두 번째 줄)"}}));
}

}  // namespace
}  // namespace otter::recorder
