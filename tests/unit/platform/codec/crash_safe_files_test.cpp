// Files that play at every moment of a recording and end as ordinary MP4/M4A files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/codec/audio_track_file.h"
#include "platform/codec/mp4_finalization.h"
#include "platform/codec/video_file_writer.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_directory.h"

namespace otter::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using otter::testing::FileSizeLimit;
using otter::testing::TempDirectory;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 5'120'000'000'000;

std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Frames ffmpeg decodes from the file's first stream, errors or not.
int decodedFrames(const fs::path& file, const char* stream) {
  const std::string out = run("ffmpeg -nostdin -v quiet -i '" + file.string() +
                              "' -map 0:" + stream + ":0 -f null -progress pipe:1 - 2>/dev/null");
  int frames = -1;
  for (std::size_t at = out.find("frame="); at != std::string::npos;
       at = out.find("frame=", at + 1))
    frames = std::atoi(out.c_str() + at + 6);
  return frames;
}

int decodedAudioPackets(const fs::path& file) {
  const std::string out =
      run("ffprobe -v quiet -count_packets -select_streams a:0 -show_entries "
          "stream=nb_read_packets -of csv=p=0 '" +
          file.string() + "'");
  return out.empty() ? -1 : std::atoi(out.c_str());
}

// What ffmpeg reports at its error level while it reads and decodes the whole file.
std::string decodingErrors(const fs::path& file) {
  return run("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1");
}

// What players see: streams, format and every packet (with a hash of its bytes) but its byte
// position.
json probe(const fs::path& file) {
  json info = json::parse(run("ffprobe -v quiet -print_format json -show_streams -show_format "
                              "-show_packets -show_data_hash CRC32 '" +
                              file.string() + "'"),
                          nullptr, false);
  if (info.is_discarded() || !info.contains("packets")) return {};
  for (json& packet : info["packets"]) packet.erase("pos");
  info["format"].erase("filename");
  info["format"].erase("size");
  info["format"].erase("bit_rate");
  for (json& stream : info["streams"]) stream.erase("bit_rate");
  return info;
}

struct Box {
  std::string type;
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

std::vector<std::uint8_t> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The boxes in [from, to), as far as they are complete.
std::vector<Box> boxes(const std::vector<std::uint8_t>& bytes, std::int64_t from, std::int64_t to) {
  std::vector<Box> found;
  while (from + 8 <= to) {
    std::int64_t size = be32(&bytes[from]);
    if (size == 1)
      size = static_cast<std::int64_t>(std::uint64_t{be32(&bytes[from + 8])} << 32 |
                                       be32(&bytes[from + 12]));
    if (size < 8 || from + size > to) break;
    found.push_back({std::string(reinterpret_cast<const char*>(&bytes[from + 4]), 4), from, size});
    from += size;
  }
  return found;
}

int count(const std::vector<Box>& list, const std::string& type) {
  return static_cast<int>(
      std::count_if(list.begin(), list.end(), [&](const Box& b) { return b.type == type; }));
}

// Samples in each complete moof + mdat pair, with where the pair ends.
struct Fragment {
  std::int64_t end = 0;
  int samples = 0;
};
std::vector<Fragment> fragments(const std::vector<std::uint8_t>& bytes) {
  std::vector<Fragment> found;
  const auto top = boxes(bytes, 0, static_cast<std::int64_t>(bytes.size()));
  for (std::size_t i = 0; i + 1 < top.size(); ++i) {
    if (top[i].type != "moof" || top[i + 1].type != "mdat") continue;
    int samples = 0;
    for (const Box& traf : boxes(bytes, top[i].offset + 8, top[i].offset + top[i].size))
      if (traf.type == "traf")
        for (const Box& trun : boxes(bytes, traf.offset + 8, traf.offset + traf.size))
          if (trun.type == "trun") samples += static_cast<int>(be32(&bytes[trun.offset + 12]));
    found.push_back({top[i + 1].offset + top[i + 1].size, samples});
  }
  return found;
}

// The finished file as the non-fragmented writing lays it out: its ftyp, one mdat and an ordinary
// movie header ending the file.
void expectOrdinaryFile(const fs::path& file, const fs::path& writtenWithoutFragments) {
  const auto bytes = readFile(file);
  const auto top = boxes(bytes, 0, static_cast<std::int64_t>(bytes.size()));
  std::vector<std::string> types;
  for (const Box& box : top) types.push_back(box.type);
  ASSERT_EQ(types, (std::vector<std::string>{"ftyp", "mdat", "moov"}));
  EXPECT_EQ(top[2].offset + top[2].size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(count(boxes(bytes, top[2].offset + 8, top[2].offset + top[2].size), "mvex"), 0);
  const auto reference = readFile(writtenWithoutFragments);
  const auto referenceTop = boxes(reference, 0, static_cast<std::int64_t>(reference.size()));
  ASSERT_FALSE(referenceTop.empty());
  EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + top[0].size),
            std::vector(reference.begin(), reference.begin() + referenceTop[0].size));
}

// The fields of each packet that playing depends on, its bytes' hash among them.
std::vector<std::string> packetTimings(const json& info) {
  std::vector<std::string> packets;
  for (const json& p : info["packets"]) {
    std::string fields;
    for (const char* field : {"pts", "dts", "size", "flags", "data_hash"})
      fields += p.value(field, json()).dump() + "/";
    packets.push_back(fields);
  }
  return packets;
}

// Each packet's bytes and its time after the first packet's. Read as fragmented, an audio file
// has no edit list for the encoder's priming: its timeline starts one frame later.
std::vector<std::string> packetContents(const json& info) {
  std::vector<std::string> packets;
  std::int64_t first = 0;
  for (const json& p : info["packets"]) {
    const std::int64_t pts = p.value("pts", std::int64_t{0});
    if (packets.empty()) first = pts;
    packets.push_back(std::to_string(pts - first) + "/" + p.value("size", "") + "/" +
                      p.value("data_hash", ""));
  }
  return packets;
}

double durationOf(const json& info) {
  return std::atof(info["format"].value("duration", "-1").c_str());
}

// A picture with a moving square, so that frames differ.
std::shared_ptr<Nv12Picture> makePicture(int width, int height, int index) {
  auto picture = std::make_shared<Nv12Picture>(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->luma() + y * picture->lumaStride();
    for (int x = 0; x < width; ++x) {
      const bool inSquare = std::abs(x - (index * 7) % width) < 12 && std::abs(y - height / 2) < 12;
      row[x] = inSquare ? 235 : static_cast<std::uint8_t>(16 + (x + y + index) % 200);
    }
  }
  std::memset(picture->chroma(), 128, picture->chromaStride() * (height / 2));
  return picture;
}

VideoFileWriterSettings videoSettings() {
  VideoFileWriterSettings s;
  s.width = 160;
  s.height = 96;
  s.fps = 30;
  s.averageBitRate = 1'000'000;
  return s;
}

std::unique_ptr<VideoFileWriter> createVideo(const fs::path& path,
                                             const VideoFileWriterSettings& s) {
  auto result = createVideoFileWriter(path.string(), s);
  if (auto* error = std::get_if<VideoFileWriterError>(&result)) {
    ADD_FAILURE() << "writer not created: " << error->description;
    return nullptr;
  }
  return std::get<std::unique_ptr<VideoFileWriter>>(std::move(result));
}

void appendWhenReady(VideoFileWriter& writer, VideoFrame frame) {
  while (!writer.isReadyForMoreMediaData())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(writer.append(std::move(frame)));
}

// Restores the default for the next test.
struct WithoutFragments {
  WithoutFragments() { mp4::setFragmentedWriting(false); }
  ~WithoutFragments() { mp4::setFragmentedWriting(true); }
};

VideoFileWriterStatus writeVideo(const fs::path& path, const std::vector<std::int64_t>& times,
                                 std::int64_t end) {
  auto writer = createVideo(path, videoSettings());
  if (!writer) return {};
  writer->startSession(times.front());
  for (std::size_t i = 0; i < times.size(); ++i)
    appendWhenReady(*writer, {makePicture(160, 96, static_cast<int>(i)), times[i]});
  return writer->finishWriting(end);
}

struct VideoTimeline {
  const char* name;
  int frames;
  std::int64_t gap;  // between frames
  int pauseAt;       // a frame followed by a long pause, or -1
  std::int64_t pause;
};

class FinishedVideoTest : public ::testing::TestWithParam<VideoTimeline> {};

TEST_P(FinishedVideoTest, IsTheSameAsWrittenWithoutFragments) {
  const VideoTimeline& timeline = GetParam();
  std::vector<std::int64_t> times;
  for (std::int64_t i = 0, t = kStart; i < timeline.frames; ++i) {
    times.push_back(t);
    t += i == timeline.pauseAt ? timeline.pause : timeline.gap + (i % 3) * kMs;
  }
  const std::int64_t end = times.back() + 200 * kMs;
  TempDirectory dir("crash_safe");
  const VideoFileWriterStatus fragmented = writeVideo(dir / "new.mp4", times, end);
  VideoFileWriterStatus classic;
  {
    WithoutFragments old;
    classic = writeVideo(dir / "old.mp4", times, end);
  }
  ASSERT_TRUE(fragmented.completed) << fragmented.error.value_or("");
  ASSERT_TRUE(classic.completed) << classic.error.value_or("");
  expectOrdinaryFile(dir / "new.mp4", dir / "old.mp4");
  const json expected = probe(dir / "old.mp4");
  const json actual = probe(dir / "new.mp4");
  ASSERT_FALSE(expected.is_null());
  ASSERT_EQ(expected["packets"].size(), times.size());
  EXPECT_EQ(actual["packets"], expected["packets"]);
  EXPECT_EQ(actual["streams"], expected["streams"]);
  EXPECT_EQ(actual["format"], expected["format"]);
}

INSTANTIATE_TEST_SUITE_P(CrashSafeFiles, FinishedVideoTest,
                         ::testing::Values(VideoTimeline{"Steady30Fps", 150, 33 * kMs, -1, 0},
                                           VideoTimeline{"SecondsBetweenFrames", 40, 40 * kMs, 10,
                                                         4'500 * kMs},
                                           VideoTimeline{"ASingleFrame", 1, 0, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Finishing cut short, as a killed recorder would leave it: before its first write, and with the
// movie header appended behind the fragments.
class InterruptedFinishTest : public ::testing::TestWithParam<int> {};

// Lets finishing make `writes` writes, then stops it; restores the default for the next test.
struct StopFinishingAfter {
  explicit StopFinishingAfter(int writes) {
    mp4::setFinishingWriteHook([writes](int write) { return write < writes; });
  }
  ~StopFinishingAfter() { mp4::setFinishingWriteHook({}); }
};

TEST_P(InterruptedFinishTest, LeavesAFileThatPlaysEveryFrame) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < 150; ++i) times.push_back(kStart + i * 33 * kMs);
  const std::int64_t end = times.back() + 33 * kMs;
  TempDirectory dir("crash_safe");
  {
    WithoutFragments old;
    ASSERT_TRUE(writeVideo(dir / "old.mp4", times, end).completed);
  }
  VideoFileWriterStatus status;
  {
    StopFinishingAfter stop(GetParam());
    status = writeVideo(dir / "cut.mp4", times, end);
  }
  EXPECT_FALSE(status.completed);
  const json expected = probe(dir / "old.mp4");
  ASSERT_EQ(expected["packets"].size(), times.size());
  EXPECT_EQ(packetTimings(probe(dir / "cut.mp4")), packetTimings(expected));
  EXPECT_EQ(decodingErrors(dir / "cut.mp4"), "");
  EXPECT_EQ(decodedFrames(dir / "cut.mp4", "v"), static_cast<int>(times.size()));
}

INSTANTIATE_TEST_SUITE_P(CrashSafeFiles, InterruptedFinishTest, ::testing::Values(0, 1));

// Polls a copy of the growing file until it decodes `least` frames, for at most a few seconds.
int framesOfCopy(const fs::path& file, const fs::path& copy, int least) {
  int frames = -1;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (frames < least && std::chrono::steady_clock::now() < giveUp) {
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    frames = decodedFrames(copy, "v");
    if (frames < least) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return frames;
}

TEST(CrashSafeVideoTest, ACopyTakenWhileRecordingDecodesUpToItsLastFragment) {
  TempDirectory dir("crash_safe");
  const fs::path path = dir / "video.mp4";
  auto writer = createVideo(path, videoSettings());
  ASSERT_TRUE(writer);
  writer->startSession(kStart);
  // A fragment is cut at least every second of timeline: at 30 fps, frames beyond the last 30
  // (and the one waiting for its successor, and the encoder's few) are in the file.
  constexpr int kSlack = 30 + 1 + 4;
  int appended = 0;
  for (int second = 1; second <= 4; ++second) {
    for (; appended < second * 30; ++appended)
      appendWhenReady(*writer, {makePicture(160, 96, appended), kStart + appended * 33 * kMs});
    EXPECT_GE(framesOfCopy(path, dir / "copy.mp4", appended - kSlack), appended - kSlack) << second;
  }
  // Then the screen stands still: within about a second of wall time, all but the last frame
  // and the encoder's are flushed.
  for (int i = 0; i < 3; ++i, ++appended)
    appendWhenReady(*writer, {makePicture(160, 96, appended), kStart + appended * 33 * kMs});
  EXPECT_GE(framesOfCopy(path, dir / "copy.mp4", appended - 5), appended - 5);
  const VideoFileWriterStatus status = writer->finishWriting(kStart + appended * 33 * kMs);
  ASSERT_TRUE(status.completed);
  EXPECT_EQ(decodedFrames(path, "v"), appended);
}

TEST(CrashSafeVideoTest, AFileCutAnywhereDecodesUpToItsLastCompleteFragment) {
  TempDirectory dir("crash_safe");
  const fs::path path = dir / "video.mp4";
  {
    auto writer = createVideo(path, videoSettings());
    ASSERT_TRUE(writer);
    writer->startSession(kStart);
    for (int i = 0; i < 150; ++i)
      appendWhenReady(*writer, {makePicture(160, 96, i), kStart + i * 33 * kMs});
    // Dropped unfinished, as a killed recorder would leave it.
  }
  const auto bytes = readFile(path);
  const auto complete = fragments(bytes);
  ASSERT_GE(complete.size(), 3u);
  for (const double at : {0.15, 0.37, 0.5, 0.71, 0.93, 1.0}) {
    const auto cut = static_cast<std::int64_t>(at * static_cast<double>(bytes.size()));
    int expected = 0;
    for (const Fragment& f : complete)
      if (f.end <= cut) expected += f.samples;
    const fs::path copy = dir / "cut.mp4";
    {
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), cut);
    }
    EXPECT_GE(decodedFrames(copy, "v"), expected) << "cut at " << cut << " of " << bytes.size();
    if (at == 1.0) {
      EXPECT_GE(expected, 150 - 35);
    }
  }
}

TEST(CrashSafeVideoTest, WriteFailedIsCalledOnceAndFinishingStillReportsTheError) {
  TempDirectory dir("crash_safe");
  std::mutex mutex;
  std::vector<std::string> reasons;  // the callback runs on the writer's thread
  std::atomic<bool> failed{false};
  VideoFileWriterStatus status;
  {
    FileSizeLimit limit(64 * 1024);
    VideoFileWriterSettings s = videoSettings();
    s.width = 320;
    s.height = 192;
    s.averageBitRate = 8'000'000;
    s.writeFailed = [&](const std::string& reason) {
      std::lock_guard lock(mutex);
      reasons.push_back(reason);
      failed = true;
    };
    auto writer = createVideo(dir / "video.mp4", s);
    ASSERT_TRUE(writer);
    writer->startSession(kStart);
    for (int i = 0; i < 300 && !failed; ++i) {
      auto picture = std::make_shared<Nv12Picture>(320, 192);
      for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 320; ++x)
          picture->luma()[y * picture->lumaStride() + x] =
              static_cast<std::uint8_t>((x * 7919 + y * 104729 + i * 31337) >> 3);
      std::memset(picture->chroma(), 128, picture->chromaStride() * 96);
      while (!writer->isReadyForMoreMediaData() && !failed)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      writer->append({picture, kStart + i * 40 * kMs});
    }
    status = writer->finishWriting(kStart + 300 * 40 * kMs);
  }
  EXPECT_TRUE(failed);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_FALSE(reasons[0].empty());
  EXPECT_FALSE(status.completed);
  ASSERT_TRUE(status.error);
  EXPECT_FALSE(status.error->empty());
}

// Audio: a tone of `seconds`, in buffers of 10 ms.
AudioFormat stereoFloat() {
  AudioFormat f;
  f.sampleRate = 48000;
  f.channelsPerFrame = 2;
  f.isFloat = true;
  f.bitsPerChannel = 32;
  f.interleaved = true;
  return f;
}

AudioBuffer tone(std::int64_t first, int frames) {
  AudioBuffer buffer;
  buffer.format = stereoFloat();
  buffer.frameCount = frames;
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i)
    samples[2 * i] = samples[2 * i + 1] =
        static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * (first + i) / 48000.0));
  buffer.planes.emplace_back(
      reinterpret_cast<const std::uint8_t*>(samples.data()),
      reinterpret_cast<const std::uint8_t*>(samples.data() + samples.size()));
  return buffer;
}

std::unique_ptr<AudioTrackFile> createAudio(const fs::path& path,
                                            AudioTrackSettings settings = {}) {
  settings.sourceFormat = stereoFloat();
  auto result = createAudioTrackFile(path.string(), settings);
  if (std::holds_alternative<AudioTrackError>(result)) {
    ADD_FAILURE() << "track not created";
    return nullptr;
  }
  return std::get<std::unique_ptr<AudioTrackFile>>(std::move(result));
}

void writeAudio(const fs::path& path, int frames) {
  auto track = createAudio(path);
  ASSERT_TRUE(track);
  for (int done = 0; done < frames; done += 480)
    ASSERT_TRUE(track->append(tone(done, std::min(480, frames - done))));
  track->finishWriting();
}

class FinishedAudioTest : public ::testing::TestWithParam<int> {};

TEST_P(FinishedAudioTest, IsTheSameAsWrittenWithoutFragments) {
  TempDirectory dir("crash_safe");
  writeAudio(dir / "new.m4a", GetParam());
  {
    WithoutFragments old;
    writeAudio(dir / "old.m4a", GetParam());
  }
  expectOrdinaryFile(dir / "new.m4a", dir / "old.m4a");
  const json expected = probe(dir / "old.m4a");
  const json actual = probe(dir / "new.m4a");
  ASSERT_FALSE(expected.is_null());
  ASSERT_FALSE(expected["packets"].empty());
  EXPECT_EQ(actual["packets"], expected["packets"]);
  EXPECT_EQ(actual["streams"], expected["streams"]);
  EXPECT_EQ(actual["format"], expected["format"]);
}

// Under a frame, a few seconds, and a length that ends inside a frame.
INSTANTIATE_TEST_SUITE_P(CrashSafeFiles, FinishedAudioTest,
                         ::testing::Values(700, 48000 * 3, 48000 * 5 + 333));

TEST(CrashSafeAudioTest, AFileCutAnywhereDecodesUpToItsLastCompleteFragment) {
  TempDirectory dir("crash_safe");
  const fs::path path = dir / "track.m4a";
  fs::path copy = dir / "during.m4a";
  {
    auto track = createAudio(path);
    ASSERT_TRUE(track);
    for (int done = 0; done < 48000 * 4; done += 480) ASSERT_TRUE(track->append(tone(done, 480)));
    // The track as a killed recorder would leave it.
    fs::copy_file(path, copy);
  }
  const auto bytes = readFile(copy);
  const auto complete = fragments(bytes);
  ASSERT_GE(complete.size(), 3u);
  for (const double at : {0.2, 0.45, 0.8, 1.0}) {
    const auto cut = static_cast<std::int64_t>(at * static_cast<double>(bytes.size()));
    int expected = 0;
    for (const Fragment& f : complete)
      if (f.end <= cut) expected += f.samples;
    const fs::path cutFile = dir / "cut.m4a";
    {
      std::ofstream out(cutFile, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), cut);
    }
    EXPECT_GE(decodedAudioPackets(cutFile), expected) << "cut at " << cut;
    // 4 s of 1024-sample packets, less at most a second's.
    if (at == 1.0) {
      EXPECT_GE(expected, 4 * 48000 / 1024 - 48);
    }
  }
}

TEST(CrashSafeAudioTest, WriteFailedIsCalledOnce) {
  TempDirectory dir("crash_safe");
  std::vector<std::string> reasons;
  bool refused = false;
  {
    FileSizeLimit limit(32 * 1024);
    AudioTrackSettings settings;
    settings.writeFailed = [&](const std::string& reason) { reasons.push_back(reason); };
    auto track = createAudio(dir / "track.m4a", settings);
    ASSERT_TRUE(track);
    for (int done = 0; done < 48000 * 10 && !refused; done += 480)
      refused = !track->append(tone(done, 480));
    track->finishWriting();
  }
  EXPECT_TRUE(refused);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_FALSE(reasons[0].empty());
}

// Every state that finishing passes through, taken from one recording: the file before each of
// finishing's writes, one cut inside the appended movie header, and the finished file. Each plays
// every packet of the file written without fragments: the same bytes, spaced alike in time.
struct FinishingCase {
  const char* name;
  const char* extension;
  // Writes the file at the path, fragmented or not as set.
  void (*write)(const fs::path&);
};

class FinishingStatesTest : public ::testing::TestWithParam<FinishingCase> {};

TEST_P(FinishingStatesTest, EachPlaysInFullAndTheLastWriteIsWithinTheFirstSector) {
  const FinishingCase& c = GetParam();
  TempDirectory dir("crash_safe");
  const fs::path old = dir / (std::string("old") + c.extension);
  {
    WithoutFragments without;
    c.write(old);
  }
  const fs::path path = dir / (std::string("new") + c.extension);
  std::vector<fs::path> beforeWrite;  // the hook runs on the writer's thread, one call at a time
  mp4::setFinishingWriteHook([&](int write) {
    beforeWrite.push_back(dir / ("before" + std::to_string(write) + c.extension));
    fs::copy_file(path, beforeWrite.back());
    return true;
  });
  c.write(path);
  mp4::setFinishingWriteHook({});
  expectOrdinaryFile(path, old);
  // The movie header appended, then the head rewritten: nothing else.
  ASSERT_EQ(beforeWrite.size(), 2u);

  const auto fragmentsOnly = readFile(beforeWrite[0]);
  const auto withMovieHeader = readFile(beforeWrite[1]);
  const auto finished = readFile(path);
  ASSERT_GT(withMovieHeader.size(), fragmentsOnly.size());
  const fs::path halfHeader = dir / (std::string("half") + c.extension);
  {
    std::ofstream out(halfHeader, std::ios::binary);
    out.write(reinterpret_cast<const char*>(withMovieHeader.data()),
              static_cast<std::streamsize>((fragmentsOnly.size() + withMovieHeader.size()) / 2));
  }
  // The last write changes the first sector only, which a disk writes whole or not at all.
  ASSERT_EQ(finished.size(), withMovieHeader.size());
  const auto firstSector = static_cast<std::ptrdiff_t>(std::min<std::size_t>(512, finished.size()));
  EXPECT_TRUE(std::equal(finished.begin() + firstSector, finished.end(),
                         withMovieHeader.begin() + firstSector));

  const json expected = probe(old);
  ASSERT_FALSE(expected.is_null());
  ASSERT_FALSE(expected["packets"].empty());
  EXPECT_EQ(packetTimings(probe(path)), packetTimings(expected));
  // At most the priming frame apart (see packetContents).
  const double frame = std::atof(expected["packets"].front().value("duration_time", "").c_str());
  for (const fs::path& state : {beforeWrite[0], halfHeader, beforeWrite[1], path}) {
    const json actual = probe(state);
    EXPECT_EQ(packetContents(actual), packetContents(expected)) << state.filename();
    EXPECT_NEAR(durationOf(actual), durationOf(expected), frame + 1e-6) << state.filename();
    EXPECT_EQ(decodingErrors(state), "") << state.filename();
  }
}

INSTANTIATE_TEST_SUITE_P(
    CrashSafeFiles, FinishingStatesTest,
    ::testing::Values(FinishingCase{"Video", ".mp4",
                                    [](const fs::path& path) {
                                      std::vector<std::int64_t> times;
                                      for (int i = 0; i < 120; ++i)
                                        times.push_back(kStart + i * 33 * kMs);
                                      const auto status =
                                          writeVideo(path, times, times.back() + 33 * kMs);
                                      EXPECT_TRUE(status.completed);
                                    }},
                      FinishingCase{"Audio", ".m4a",
                                    [](const fs::path& path) { writeAudio(path, 48000 * 3); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A measurement rather than a test: run with --gtest_also_run_disabled_tests.
TEST(CrashSafeVideoTest, DISABLED_TenMinutesFinishTimeAndOverhead) {
  TempDirectory dir("crash_safe");
  auto picture = [](int i) { return makePicture(160, 96, i); };
  for (const bool fragmented : {false, true}) {
    mp4::setFragmentedWriting(fragmented);
    const fs::path path = dir / (fragmented ? "new.mp4" : "old.mp4");
    auto writer = createVideo(path, videoSettings());
    ASSERT_TRUE(writer);
    writer->startSession(kStart);
    const int frames = 10 * 60 * 30;
    for (int i = 0; i < frames; ++i)
      appendWhenReady(*writer, {picture(i % 64), kStart + i * 33'333'333LL});
    const auto before = std::chrono::steady_clock::now();
    const auto status = writer->finishWriting(kStart + frames * 33'333'333LL);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count();
    ASSERT_TRUE(status.completed);
    std::printf("%s: finish %.1f ms, %ju bytes\n", fragmented ? "fragmented" : "classic", ms,
                fs::file_size(path));
  }
  mp4::setFragmentedWriting(true);
}

}  // namespace
}  // namespace otter::platform
