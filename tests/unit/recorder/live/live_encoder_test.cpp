#include "recorder/live/live_encoder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace otter::recorder {
namespace {

// An encoder that encodes each frame at once: a key frame first and when asked.
class FakeEncoder : public platform::VideoFileWriter {
 public:
  platform::EncodedFrameHandler handler;
  std::vector<std::int64_t> appended;
  std::optional<std::int64_t> sessionStart;
  std::optional<std::int64_t> finishedAt;
  int keyRequests = 0;
  bool ready = true;

  void startSession(std::int64_t time) override { sessionStart = time; }
  bool isReadyForMoreMediaData() const override { return ready; }
  bool append(platform::VideoFrame frame) override {
    appended.push_back(frame.presentationTime);
    const bool key = appended.size() == 1 || std::exchange(keyWanted_, false);
    const std::vector<std::uint8_t> data = {0, 0, 0, 1,
                                            static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
    const std::vector<std::uint8_t> record = {1, 0x64, 0, 0x1f, 0xff};
    platform::EncodedVideoFrame encoded{key, frame.presentationTime, data, record, 1280, 720};
    if (handler) handler(encoded);
    return true;
  }
  void requestKeyFrame() override {
    ++keyRequests;
    keyWanted_ = true;
  }
  platform::VideoFileWriterStatus finishWriting(std::int64_t end) override {
    finishedAt = end;
    return {true, {}};
  }

 private:
  bool keyWanted_ = false;
};

struct Written {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::uint8_t>> messages;
  bool fail = false;
  bool paused = false;
  LiveStreamSender::Writer writer() {
    return [this](std::span<const std::uint8_t> message) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !paused; });
      if (fail) return false;
      messages.emplace_back(message.begin(), message.end());
      return true;
    };
  }
};

platform::VideoFrame frameAt(std::int64_t time) {
  return {std::make_shared<platform::Nv12Picture>(16, 16), time};
}

double timestampOf(const std::vector<std::uint8_t>& message) {
  double value = 0;
  std::memcpy(&value, message.data() + 6, 8);
  return value;
}

constexpr std::int64_t kT0 = 9'000'000'000;

TEST(LiveEncoder, AStreamOfItsOwnEncodesEveryFrameTimedFromT0) {
  Written out;
  LiveEncoder live(out.writer());
  auto own = std::make_unique<FakeEncoder>();
  FakeEncoder* encoder = own.get();
  encoder->handler = live.frameHandler();
  live.attachOwn(std::move(own));
  live.setT0(kT0);
  EXPECT_EQ(encoder->sessionStart, kT0);
  live.encode(frameAt(kT0));
  live.encode(frameAt(kT0 + 250'000'000));
  encoder->ready = false;  // no room: the frame is dropped, never waited for
  live.encode(frameAt(kT0 + 300'000'000));
  live.finish(kT0 + 1'000'000'000);
  live.flush();
  EXPECT_EQ(encoder->finishedAt, kT0 + 1'000'000'000);
  EXPECT_EQ(encoder->appended.size(), 2u);
  ASSERT_EQ(out.messages.size(), 3u);  // configuration, key frame, frame
  EXPECT_EQ(out.messages[0][4], 0);
  EXPECT_EQ(timestampOf(out.messages[1]), 0.0);
  EXPECT_DOUBLE_EQ(timestampOf(out.messages[2]), 0.25);
  live.encode(frameAt(kT0 + 2'000'000'000));
  EXPECT_EQ(encoder->appended.size(), 2u) << "nothing is encoded after finish";
}

TEST(LiveEncoder, AKeyFrameTheStreamNeedsIsAskedOfTheFilesEncoder) {
  Written out;
  LiveEncoder live(out.writer());
  FakeEncoder file;  // the recording appends to it; the stream only asks for key frames
  file.handler = live.frameHandler();
  live.attach(file);
  live.setT0(kT0);
  EXPECT_FALSE(file.sessionStart) << "the recording starts the file's session";
  file.startSession(kT0);
  const auto record = [&](int i) {
    const auto frame = frameAt(kT0 + i * 16'000'000);
    file.append(frame);
    live.encode(frame);
  };
  record(0);
  live.flush();
  {
    std::lock_guard lock(out.mutex);
    out.paused = true;  // the reader stops reading
  }
  for (int i = 1; i <= 91; ++i) record(i);  // 91 waiting
  EXPECT_EQ(file.keyRequests, 0);
  record(92);  // dropped: the stream asks for a key frame, which the next frame becomes
  EXPECT_EQ(file.keyRequests, 1);
  {
    std::lock_guard lock(out.mutex);
    out.paused = false;
  }
  out.changed.notify_all();
  live.flush();
  record(93);
  EXPECT_EQ(file.keyRequests, 1);
  live.finish(kT0 + 2'000'000'000);
  live.flush();
  EXPECT_EQ(file.appended.size(), 94u) << "the stream never appends to the file itself";
  EXPECT_FALSE(file.finishedAt) << "the recording finishes the file";
  // Configuration, key frame, 91 frames, then the forced key frame (the dropped one is gone).
  ASSERT_EQ(out.messages.size(), 94u);
  EXPECT_EQ(out.messages.back()[5], 1);
}

TEST(LiveEncoder, ABrokenStreamAsksNothingMoreOfTheEncoder) {
  Written out;
  LiveEncoder live(out.writer());
  auto own = std::make_unique<FakeEncoder>();
  FakeEncoder* encoder = own.get();
  encoder->handler = live.frameHandler();
  live.attachOwn(std::move(own));
  live.setT0(kT0);
  live.encode(frameAt(kT0));
  live.flush();
  {
    std::lock_guard lock(out.mutex);
    out.fail = true;
  }
  live.encode(frameAt(kT0 + 16'000'000));
  live.flush();
  EXPECT_TRUE(live.broken());
  live.encode(frameAt(kT0 + 32'000'000));
  EXPECT_EQ(encoder->appended.size(), 2u);
}

}  // namespace
}  // namespace otter::recorder
