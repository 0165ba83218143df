#include "platform/codec/video_file_writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include "tests/support/file_size_limit.h"

#include <csignal>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "tests/support/temp_directory.h"

namespace otter::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using otter::testing::TempDirectory;

constexpr std::int64_t kMs = 1'000'000;
// An arbitrary host-clock reading: the file's timeline starts at the first frame, not at 0.
constexpr std::int64_t kStart = 7'340'123'456'789;

// A picture with a moving square, so that frames differ.
std::shared_ptr<Nv12Picture> makePicture(int width, int height, int index) {
  auto picture = std::make_shared<Nv12Picture>(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->luma() + y * picture->lumaStride();
    for (int x = 0; x < width; ++x) {
      const bool inSquare = std::abs(x - (index * 7) % width) < 24 && std::abs(y - height / 2) < 24;
      row[x] = inSquare ? 235 : static_cast<std::uint8_t>(16 + (x + y) % 200);
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* row = picture->chroma() + y * picture->chromaStride();
    for (int x = 0; x < width; x += 2) {
      row[x] = 128;
      row[x + 1] = static_cast<std::uint8_t>(100 + index % 50);
    }
  }
  return picture;
}

json probe(const fs::path& file) {
  const std::string command = "ffprobe -v quiet -print_format json -show_streams -show_packets '" +
                              file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return json::parse(output, nullptr, false);
}

double seconds(const json& value) {
  return std::stod(value.get<std::string>());
}

VideoFileWriterSettings settings(int width, int height, int fps) {
  VideoFileWriterSettings s;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.averageBitRate = 8'000'000;
  return s;
}

std::unique_ptr<VideoFileWriter> create(const fs::path& path, const VideoFileWriterSettings& s) {
  auto result = createVideoFileWriter(path.string(), s);
  if (auto* error = std::get_if<VideoFileWriterError>(&result)) {
    ADD_FAILURE() << "writer not created: " << error->description;
    return nullptr;
  }
  return std::get<std::unique_ptr<VideoFileWriter>>(std::move(result));
}

VideoFileWriterError createError(const fs::path& path, const VideoFileWriterSettings& s) {
  auto result = createVideoFileWriter(path.string(), s);
  if (auto* error = std::get_if<VideoFileWriterError>(&result)) return *error;
  ADD_FAILURE() << "writer created";
  return {};
}

// Appends once the writer has room; capture drops frames instead, but here every frame counts.
void appendWhenReady(VideoFileWriter& writer, VideoFrame frame) {
  while (!writer.isReadyForMoreMediaData())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(writer.append(std::move(frame)));
}

TEST(VideoFileWriterTest, WritesAVariableFrameRateH264File) {
  TempDirectory dir("video_writer");
  const fs::path path = dir / "video.mp4";
  const int fps = 30;
  auto writer = create(path, settings(640, 360, fps));
  ASSERT_TRUE(writer);

  // Irregular gaps, a pause of 1.5 s (a static screen) and a burst, about 3.3 s in all.
  std::vector<std::int64_t> times;
  std::int64_t t = kStart;
  for (int i = 0; i < 75; ++i) {
    times.push_back(t);
    if (i == 40)
      t += 1500 * kMs;
    else
      t += (i % 3 == 0 ? 16 : i % 3 == 1 ? 33 : 41) * kMs + i * 1000;
  }
  const std::int64_t end = times.back() + 250 * kMs;

  writer->startSession(times.front());
  for (std::size_t i = 0; i < times.size(); ++i)
    appendWhenReady(*writer, {makePicture(640, 360, static_cast<int>(i)), times[i]});
  const VideoFileWriterStatus status = writer->finishWriting(end);
  ASSERT_TRUE(status.completed) << status.error.value_or("");

  const json info = probe(path);
  ASSERT_TRUE(info.contains("streams")) << "ffprobe could not read " << path;
  ASSERT_EQ(info["streams"].size(), 1u);
  const json& stream = info["streams"][0];
  EXPECT_EQ(stream["codec_name"], "h264");
  EXPECT_EQ(stream["profile"], "High");
  EXPECT_EQ(stream["has_b_frames"], 0);
  EXPECT_EQ(stream["width"], 640);
  EXPECT_EQ(stream["height"], 360);
  EXPECT_EQ(stream["pix_fmt"], "yuv420p");
  EXPECT_EQ(stream["color_range"], "tv");
  EXPECT_EQ(stream["color_space"], "bt709");
  EXPECT_EQ(stream["color_transfer"], "bt709");
  EXPECT_EQ(stream["color_primaries"], "bt709");
  EXPECT_NEAR(seconds(stream["duration"]), (end - kStart) / 1e9, 0.01);

  const json& packets = info["packets"];
  ASSERT_EQ(packets.size(), times.size());
  int sinceKeyFrame = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const json& packet = packets[i];
    // One tick of the 90 kHz clock, plus ffprobe's rounding to microseconds.
    const double tolerance = 1.0 / 90000 + 1e-6;
    EXPECT_NEAR(seconds(packet["pts_time"]), (times[i] - kStart) / 1e9, tolerance) << i;
    const std::int64_t next = i + 1 < times.size() ? times[i + 1] : end;
    EXPECT_NEAR(seconds(packet["duration_time"]), (next - times[i]) / 1e9, 2 * tolerance) << i;
    const bool key = packet["flags"].get<std::string>().find('K') != std::string::npos;
    if (i == 0) {
      EXPECT_TRUE(key);
    }
    sinceKeyFrame = key ? 0 : sinceKeyFrame + 1;
    EXPECT_LT(sinceKeyFrame, fps) << "no key frame within " << fps << " frames at " << i;
  }
}

TEST(VideoFileWriterTest, ReplacesAnExistingFile) {
  TempDirectory dir("video_writer");
  const fs::path path = dir / "video.mp4";
  std::ofstream(path) << "an earlier recording";
  auto writer = create(path, settings(320, 240, 60));
  ASSERT_TRUE(writer);
  writer->startSession(kStart);
  for (int i = 0; i < 3; ++i)
    appendWhenReady(*writer, {makePicture(320, 240, i), kStart + i * 17 * kMs});
  ASSERT_TRUE(writer->finishWriting(kStart + 100 * kMs).completed);
  const json info = probe(path);
  ASSERT_TRUE(info.contains("packets"));
  EXPECT_EQ(info["packets"].size(), 3u);
}

TEST(VideoFileWriterTest, RefusesAFileItCannotCreate) {
  TempDirectory dir("video_writer");
  std::ofstream(dir / "plain-file") << "x";
  for (const fs::path& path : {dir / "plain-file" / "video.mp4", dir / "missing" / "video.mp4"}) {
    const VideoFileWriterError error = createError(path, settings(320, 240, 60));
    EXPECT_NE(error.description.find(path.string()), std::string::npos) << error.description;
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(VideoFileWriterTest, RefusesSettingsTheEncoderCannotTakeAndLeavesNoFile) {
  TempDirectory dir("video_writer");
  const fs::path path = dir / "video.mp4";
  for (const VideoFileWriterSettings& s :
       {settings(641, 360, 60), settings(640, 361, 60), settings(0, 0, 60), settings(640, 360, 0),
        settings(640, 360, -5)}) {
    std::ofstream(path) << "an earlier recording";
    const VideoFileWriterError error = createError(path, s);
    EXPECT_EQ(error.description, "비디오 인코더를 만들 수 없습니다");
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(VideoFileWriterTest, AppendRefusesFramesOutsideTheTimeline) {
  TempDirectory dir("video_writer");
  auto writer = create(dir / "video.mp4", settings(320, 240, 60));
  ASSERT_TRUE(writer);
  auto picture = makePicture(320, 240, 0);
  EXPECT_FALSE(writer->isReadyForMoreMediaData());
  EXPECT_FALSE(writer->append({picture, kStart}));  // no session yet

  writer->startSession(kStart);
  writer->startSession(kStart + 500 * kMs);  // the first start stays
  EXPECT_FALSE(writer->append({picture, kStart - 1}));
  EXPECT_FALSE(writer->append({makePicture(640, 360, 0), kStart}));
  EXPECT_FALSE(writer->append({nullptr, kStart}));
  appendWhenReady(*writer, {picture, kStart});
  EXPECT_FALSE(writer->append({picture, kStart}));  // not after the previous frame
  appendWhenReady(*writer, {picture, kStart + 20 * kMs});

  const VideoFileWriterStatus status = writer->finishWriting(kStart + 40 * kMs);
  ASSERT_TRUE(status.completed);
  EXPECT_FALSE(writer->isReadyForMoreMediaData());
  EXPECT_FALSE(writer->append({picture, kStart + 60 * kMs}));
  EXPECT_TRUE(writer->finishWriting(kStart + 90 * kMs).completed);

  const json info = probe(dir / "video.mp4");
  ASSERT_TRUE(info.contains("packets"));
  EXPECT_EQ(info["packets"].size(), 2u);
  EXPECT_NEAR(seconds(info["streams"][0]["duration"]), 0.040, 0.001);
}

TEST(VideoFileWriterTest, FullQueueRefusesFramesInsteadOfWaiting) {
  TempDirectory dir("video_writer");
  const fs::path path = dir / "video.mp4";
  VideoFileWriterSettings s = settings(3840, 2160, 60);
  s.queueDepth = 4;
  auto writer = create(path, s);
  ASSERT_TRUE(writer);
  writer->startSession(kStart);

  // A burst far faster than a 4K encoder: a writer that waited for room would take every frame.
  auto picture = makePicture(3840, 2160, 0);
  int accepted = 0;
  int refused = 0;
  int refusedWhileReady = 0;
  for (int i = 0; i < 40; ++i) {
    const bool ready = writer->isReadyForMoreMediaData();
    if (writer->append({picture, kStart + i * 16 * kMs})) {
      ++accepted;
    } else {
      ++refused;
      if (ready) ++refusedWhileReady;
    }
  }
  EXPECT_GE(accepted, s.queueDepth);
  EXPECT_GT(refused, 0);
  // Room only grows between the two calls (the encoder takes frames), so a ready writer takes
  // the next frame.
  EXPECT_EQ(refusedWhileReady, 0);

  ASSERT_TRUE(writer->finishWriting(kStart + 40 * 16 * kMs).completed);
  const json info = probe(path);
  ASSERT_TRUE(info.contains("packets"));
  EXPECT_EQ(info["packets"].size(), static_cast<std::size_t>(accepted));
}

// Pictures that hardly compress, so that the file grows fast.
std::shared_ptr<Nv12Picture> makeNoise(int width, int height, std::uint32_t seed) {
  auto picture = std::make_shared<Nv12Picture>(width, height);
  for (int y = 0; y < height * 3 / 2; ++y) {
    std::uint8_t* row = picture->luma() + y * picture->lumaStride();
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = static_cast<std::uint8_t>(16 + (seed >> 24) % 220);
    }
  }
  return picture;
}

using otter::testing::FileSizeLimit;

TEST(VideoFileWriterTest, AFailedWriteIsReportedAndStopsTheIntake) {
  TempDirectory dir("video_writer");
  std::vector<std::shared_ptr<Nv12Picture>> pictures;
  for (std::uint32_t i = 0; i < 4; ++i) pictures.push_back(makeNoise(640, 360, i + 1));
  VideoFileWriterStatus status;
  bool stalled = false;
  bool appendAfterStall = true;
  {
    FileSizeLimit limit(64 * 1024);
    auto writer = create(dir / "video.mp4", settings(640, 360, 30));
    ASSERT_TRUE(writer);
    writer->startSession(kStart);
    // The file outgrows the limit within a few frames; from then on the writer takes nothing. A
    // failed writer never has room again, and two seconds are far more than a frame's encoding.
    int i = 0;
    for (; i < 300 && !stalled; ++i) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!writer->isReadyForMoreMediaData() && !stalled) {
        stalled = std::chrono::steady_clock::now() > giveUp;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (!stalled) writer->append({pictures[i % 4], kStart + i * 33 * kMs});
    }
    appendAfterStall = writer->append({pictures[0], kStart + i * 33 * kMs});
    status = writer->finishWriting(kStart + 300 * 33 * kMs);
  }
  EXPECT_TRUE(stalled);
  EXPECT_FALSE(appendAfterStall);
  EXPECT_FALSE(status.completed);
  ASSERT_TRUE(status.error);
  EXPECT_FALSE(status.error->empty());
}

TEST(VideoFileWriterTest, AWriterDroppedWithoutFinishingStopsCleanly) {
  TempDirectory dir("video_writer");
  auto writer = create(dir / "video.mp4", settings(320, 240, 60));
  ASSERT_TRUE(writer);
  writer->startSession(kStart);
  for (int i = 0; i < 4; ++i) writer->append({makePicture(320, 240, i), kStart + i * 16 * kMs});
  writer.reset();
  EXPECT_TRUE(fs::exists(dir / "video.mp4"));
}

}  // namespace
}  // namespace otter::platform
