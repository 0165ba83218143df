#include "recorder/live/live_stream_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace otter::recorder {
namespace {

// A reader the test controls: it takes messages while open, holds the writer while paused, and
// fails every write once closed.
class FakeReader {
 public:
  LiveStreamSender::Writer writer() {
    return [this](std::span<const std::uint8_t> message) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !paused_; });
      if (closed_) return false;
      messages_.emplace_back(message.begin(), message.end());
      return true;
    };
  }
  void pause(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Type and key flag of each message ("c", "K" or "f").
  std::string kinds() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& m : messages_) out += m[4] == 0 ? 'c' : (m[5] ? 'K' : 'f');
    return out;
  }
  std::vector<std::vector<std::uint8_t>> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool closed_ = false;
  std::vector<std::vector<std::uint8_t>> messages_;
};

const std::vector<std::uint8_t> kConfigA = {1, 0x64, 0, 0x28, 0xff};
const std::vector<std::uint8_t> kConfigB = {1, 0x64, 0, 0x2a, 0xff};

EncodedFrame frame(bool key, double time, const std::vector<std::uint8_t>& config = kConfigA) {
  return EncodedFrame{key, time, {0, 0, 0, 1, 0x65}, config, 1920, 1080};
}

TEST(LiveStreamSender, StartsWithTheConfigurationThenTheKeyFrameAtTimeZero) {
  FakeReader reader;
  LiveStreamSender sender(reader.writer());
  sender.setT0(100.5);
  sender.frameEncoded(frame(false, 100.4));  // before any key frame: not written
  sender.frameEncoded(frame(true, 100.5));
  sender.frameEncoded(frame(false, 100.6));
  sender.frameEncoded(frame(true, 101.5));  // same configuration: no new configuration message
  sender.frameEncoded(frame(true, 102.0, kConfigB));   // changed: sent right before its key frame
  sender.frameEncoded(frame(true, 102.5, {1, 2, 3}));  // too short to configure a decoder
  sender.flush();
  EXPECT_EQ(reader.kinds(), "cKfKcKK");
  const auto messages = reader.messages();
  double first = -1;
  std::memcpy(&first, messages[1].data() + 6, 8);
  EXPECT_EQ(first, 0.0);
}

TEST(LiveStreamSender, ABackedUpReaderDropsFramesForcesAKeyFrameAndResumesThere) {
  FakeReader reader;
  LiveStreamSender sender(reader.writer());
  sender.frameEncoded(frame(true, 0));  // configuration and key frame
  sender.flush();
  reader.pause(true);
  // 91 messages waiting (the one the paused writer holds among them) before the rule bites.
  for (int i = 0; i < 91; ++i) sender.frameEncoded(frame(false, 0.1 + i * 0.01));
  EXPECT_EQ(sender.nextFrame(), false) << "nothing dropped yet";
  sender.frameEncoded(frame(false, 2.0));  // 91 waiting: dropped
  EXPECT_EQ(sender.nextFrame(), true) << "the next frame is forced to be a key frame";
  EXPECT_EQ(sender.nextFrame(), false) << "asked for once";
  sender.frameEncoded(frame(true, 2.1, kConfigB));  // its configuration is never dropped
  reader.pause(false);
  sender.flush();
  sender.frameEncoded(frame(false, 2.2));  // waiting for a key frame: dropped
  sender.frameEncoded(frame(true, 2.3, kConfigB));
  sender.frameEncoded(frame(false, 2.4));
  sender.flush();
  EXPECT_EQ(reader.kinds(), "cK" + std::string(91, 'f') + "c" + "Kf");
}

TEST(LiveStreamSender, AClosedReaderBreaksTheStreamForGood) {
  FakeReader reader;
  LiveStreamSender sender(reader.writer());
  sender.frameEncoded(frame(true, 0));
  sender.flush();
  reader.close();
  sender.frameEncoded(frame(false, 0.1));
  sender.flush();
  EXPECT_TRUE(sender.broken());
  EXPECT_EQ(sender.nextFrame(), std::nullopt) << "nothing more is encoded";
  sender.frameEncoded(frame(true, 0.2, kConfigB));
  sender.flush();
  EXPECT_EQ(reader.kinds(), "cK");
}

TEST(LiveStreamSender, TheEndWaitsForTheQueuedMessagesButNotForAStalledReader) {
  using std::chrono::milliseconds;
  FakeReader reader;
  LiveStreamSender sender(reader.writer());
  reader.pause(true);
  sender.frameEncoded(frame(true, 0));
  sender.frameEncoded(frame(false, 0.1));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(sender.waitUntilWritten(milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(50));
  reader.pause(false);
  EXPECT_TRUE(sender.waitUntilWritten(milliseconds(5000)));
  EXPECT_EQ(reader.kinds(), "cKf");
}

}  // namespace
}  // namespace otter::recorder
