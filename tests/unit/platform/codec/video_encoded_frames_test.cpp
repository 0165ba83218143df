// The writer's encoded frames handed on beside the file, as the live stream takes them: each one
// out before the next goes in, decodable at once with the decoder configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/codec/video_file_writer.h"
#include "tests/support/temp_directory.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace otter::platform {
namespace {

namespace fs = std::filesystem;
using otter::testing::TempDirectory;
using namespace std::chrono_literals;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 4'100'000'000'000;

std::shared_ptr<Nv12Picture> picture(int width, int height, int index) {
  auto p = std::make_shared<Nv12Picture>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p->luma()[y * p->lumaStride() + x] =
          static_cast<std::uint8_t>((x * 3 + y + index * 11) & 0xFF);
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width; ++x) p->chroma()[y * p->chromaStride() + x] = 128;
  return p;
}

struct Handed {
  bool key;
  std::int64_t time;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> configuration;
  int width;
  int height;
};

class Collector {
 public:
  EncodedFrameHandler handler() {
    return [this](const EncodedVideoFrame& frame) {
      std::lock_guard lock(mutex_);
      frames_.push_back({frame.key,
                         frame.presentationTime,
                         {frame.data.begin(), frame.data.end()},
                         {frame.decoderConfiguration.begin(), frame.decoderConfiguration.end()},
                         frame.width,
                         frame.height});
      changed_.notify_all();
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return frames_.size() >= count; });
  }
  std::vector<Handed> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Handed> frames_;
};

VideoFileWriterSettings settings(int width, int height, int fps, Collector& collector) {
  VideoFileWriterSettings s;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.averageBitRate = 2'000'000;
  s.encodedFrames = collector.handler();
  return s;
}

std::unique_ptr<VideoFileWriter> create(const std::string& path, const VideoFileWriterSettings& s) {
  auto result = createVideoFileWriter(path, s);
  if (auto* error = std::get_if<VideoFileWriterError>(&result)) {
    ADD_FAILURE() << "writer not created: " << error->description;
    return nullptr;
  }
  return std::get<std::unique_ptr<VideoFileWriter>>(std::move(result));
}

// A browser-like decoder: configured once with the record, fed one frame at a time.
class Decoder {
 public:
  explicit Decoder(const std::vector<std::uint8_t>& configuration) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->extradata =
        static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(configuration.begin(), configuration.end(), context_->extradata);
    context_->extradata_size = static_cast<int>(configuration.size());
    opened_ = avcodec_open2(context_, codec, nullptr) == 0;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  bool opened() const { return opened_; }
  // Whether this frame's picture comes out now, without waiting for later frames.
  bool decodesAtOnce(const std::vector<std::uint8_t>& data, int& width, int& height) {
    av_new_packet(packet_, static_cast<int>(data.size()));
    std::copy(data.begin(), data.end(), packet_->data);
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) return false;
    if (avcodec_receive_frame(context_, frame_) != 0) return false;
    width = frame_->width;
    height = frame_->height;
    av_frame_unref(frame_);
    return true;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool opened_ = false;
};

TEST(VideoEncodedFrames, EachFrameComesOutBeforeTheNextGoesInAndDecodesAtOnce) {
  TempDirectory dir("encoded_frames");
  Collector collector;
  // No path: nothing is written, the frames are only handed on.
  auto writer = create("", settings(320, 240, 30, collector));
  ASSERT_TRUE(writer);
  writer->startSession(kStart);

  constexpr int kFrames = 75;  // 40 ms apart: 3 s, a key-frame interval of 30 frames is 1.2 s
  for (int i = 0; i < kFrames; ++i) {
    if (i == 10) writer->requestKeyFrame();
    ASSERT_TRUE(writer->append({picture(320, 240, i), kStart + i * 40 * kMs})) << i;
    ASSERT_TRUE(collector.waitFor(static_cast<std::size_t>(i) + 1))
        << "frame " << i << " held back by the encoder";
  }
  EXPECT_TRUE(writer->finishWriting(kStart + kFrames * 40 * kMs).completed);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const std::vector<Handed> frames = collector.frames();
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  std::set<int> keys;
  for (int i = 0; i < kFrames; ++i) {
    if (frames[i].key) keys.insert(i);
    EXPECT_EQ(frames[i].time, kStart + i * 40 * kMs) << i;
    EXPECT_EQ(frames[i].width, 320);
    EXPECT_EQ(frames[i].height, 240);
  }
  // The first, the one asked for, then one every second of timeline (before 30 frames pass).
  EXPECT_EQ(keys, (std::set<int>{0, 10, 35, 60}));

  ASSERT_GE(frames[0].configuration.size(), 7u);
  EXPECT_EQ(frames[0].configuration[1], 100) << "High profile";
  Decoder decoder(frames[0].configuration);
  ASSERT_TRUE(decoder.opened());
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(frames[i].configuration, frames[0].configuration);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(decoder.decodesAtOnce(frames[i].data, width, height)) << "frame " << i;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
  }
}

TEST(VideoEncodedFrames, TheFileHoldsTheSameFramesAsWereHandedOn) {
  TempDirectory dir("encoded_frames");
  Collector collector;
  const fs::path path = dir / "video.mp4";
  auto writer = create(path.string(), settings(320, 240, 60, collector));
  ASSERT_TRUE(writer);
  writer->startSession(kStart);
  constexpr int kFrames = 40;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(writer->append({picture(320, 240, i), kStart + i * 20 * kMs}));
    ASSERT_TRUE(collector.waitFor(static_cast<std::size_t>(i) + 1));
  }
  ASSERT_TRUE(writer->finishWriting(kStart + kFrames * 20 * kMs).completed);

  // Decoding the file from its own header gives every frame once, in order.
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames,profile -of csv=p=0 '" +
      path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char line[256] = {};
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(line), "High," + std::to_string(kFrames) + "\n");
}

}  // namespace
}  // namespace otter::platform
