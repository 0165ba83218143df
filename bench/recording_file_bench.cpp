// The cost of crash-safe media files (written fragmented, finished into an ordinary MP4/M4A)
// against the old, non-fragmented writing, measured alternately in the same run: ten minutes of
// 1280x720 screen-like video at 30 fps and the recorder's bit rate, fed faster than real time,
// and ten minutes of stereo AAC at 48 kHz. For each: the time finishWriting takes (the stop), the
// CPU seconds of the process from creating the writer to the end of the stop, and the file's size.
// Prints one JSON line per track; times are medians over the rounds, ratios are fragmented / old.
// Usage: recording_file_bench [FOLDER (the system's temporary folder)] [ROUNDS (3)]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/codec/audio_track_file.h"
#include "platform/codec/mp4_finalization.h"
#include "platform/codec/video_file_writer.h"

namespace {

namespace fs = std::filesystem;
using otter::platform::AudioBuffer;
using otter::platform::AudioFormat;
using otter::platform::Nv12Picture;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kMinutes = 10;
constexpr std::int64_t kFrameNs = 1'000'000'000 / kFps;
// What the recorder asks of the encoder for this size (5 bits a pixel a second).
constexpr std::int64_t kVideoBitRate = std::int64_t{kWidth} * kHeight * 5;
constexpr int kSampleRate = 48000;
constexpr int kAudioBufferFrames = 480;  // 10 ms, as the sound server hands them

struct Run {
  double stopMs = 0;
  double cpuSeconds = 0;
  std::uintmax_t bytes = 0;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A page of text-like glyph rows taller than the screen, scrolled through, with a bright window
// moving across it: what a screen recording of reading and dragging looks like to the encoder.
class ScreenPainter {
 public:
  ScreenPainter() : page_(static_cast<std::size_t>(kPageRows) * kWidth) {
    std::mt19937 random(7);
    for (int row = 0; row < kPageRows; ++row) {
      const int line = row / 24;
      const int inLine = row % 24;
      for (int x = 0; x < kWidth; ++x) {
        const int glyph = x / 9;
        // Lines of words: a glyph is ink in a few of its rows and columns.
        const bool inText = inLine >= 6 && inLine < 20 && (glyph + line * 3) % 11 != 0 &&
                            x % 9 < 7 && x < 80 + (line * 377) % (kWidth - 80);
        const bool ink = inText && (random() % 3 == 0);
        page_[static_cast<std::size_t>(row) * kWidth + x] = ink ? 40 : 225;
      }
    }
  }

  std::shared_ptr<Nv12Picture> paint(int index) const {
    auto picture = std::make_shared<Nv12Picture>(kWidth, kHeight);
    const int scroll = (index * 3) % (kPageRows - kHeight);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(picture->luma() + y * picture->lumaStride(),
                  &page_[static_cast<std::size_t>(scroll + y) * kWidth], kWidth);
    const int left = (index * 5) % (kWidth - kBox);
    const int top = static_cast<int>((kHeight - kBox) / 2 * (1 + std::sin(index / 40.0)));
    for (int y = top; y < top + kBox; ++y)
      std::memset(picture->luma() + y * picture->lumaStride() + left, 180 - (y - top) / 4, kBox);
    for (int y = 0; y < kHeight / 2; ++y) {
      std::uint8_t* row = picture->chroma() + y * picture->chromaStride();
      for (int x = 0; x < kWidth / 2; ++x) {
        const bool inBox =
            2 * x >= left && 2 * x < left + kBox && 2 * y >= top && 2 * y < top + kBox;
        row[2 * x] = inBox ? 90 : 128;
        row[2 * x + 1] = inBox ? 160 : 128;
      }
    }
    return picture;
  }

 private:
  static constexpr int kPageRows = 4 * kHeight;
  static constexpr int kBox = 240;
  std::vector<std::uint8_t> page_;
};

Run recordVideo(const fs::path& path, const ScreenPainter& painter) {
  Run run;
  const double cpuBefore = cpuSeconds();
  otter::platform::VideoFileWriterSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.fps = kFps;
  settings.averageBitRate = kVideoBitRate;
  auto created = otter::platform::createVideoFileWriter(path.string(), settings);
  auto* writer = std::get_if<std::unique_ptr<otter::platform::VideoFileWriter>>(&created);
  if (!writer) {
    std::fprintf(stderr, "recording_file_bench: no video writer: %s\n",
                 std::get<otter::platform::VideoFileWriterError>(created).description.c_str());
    std::exit(1);
  }
  constexpr std::int64_t kStart = 1'000'000'000;
  constexpr int kFrames = kMinutes * 60 * kFps;
  (*writer)->startSession(kStart);
  for (int i = 0; i < kFrames; ++i) {
    auto picture = painter.paint(i);
    while (!(*writer)->isReadyForMoreMediaData())
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (!(*writer)->append({std::move(picture), kStart + i * kFrameNs})) {
      std::fprintf(stderr, "recording_file_bench: frame %d refused\n", i);
      std::exit(1);
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  const auto status = (*writer)->finishWriting(kStart + kFrames * kFrameNs);
  run.stopMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count();
  run.cpuSeconds = cpuSeconds() - cpuBefore;
  if (!status.completed) {
    std::fprintf(stderr, "recording_file_bench: video not finished: %s\n",
                 status.error.value_or("").c_str());
    std::exit(1);
  }
  writer->reset();
  run.bytes = fs::file_size(path);
  return run;
}

Run recordAudio(const fs::path& path) {
  Run run;
  const double cpuBefore = cpuSeconds();
  AudioFormat format;
  format.sampleRate = kSampleRate;
  format.channelsPerFrame = 2;
  format.isFloat = true;
  format.bitsPerChannel = 32;
  format.interleaved = true;
  otter::platform::AudioTrackSettings settings;
  settings.sourceFormat = format;
  auto created = otter::platform::createAudioTrackFile(path.string(), settings);
  auto* track = std::get_if<std::unique_ptr<otter::platform::AudioTrackFile>>(&created);
  if (!track) {
    std::fprintf(stderr, "recording_file_bench: no audio track\n");
    std::exit(1);
  }
  // Two voices drifting in pitch, so that the encoder has something to spend its bits on.
  std::vector<float> samples(2 * kAudioBufferFrames);
  AudioBuffer buffer;
  buffer.format = format;
  buffer.frameCount = kAudioBufferFrames;
  constexpr std::int64_t kBuffers = std::int64_t{kMinutes} * 60 * kSampleRate / kAudioBufferFrames;
  for (std::int64_t b = 0; b < kBuffers; ++b) {
    for (int i = 0; i < kAudioBufferFrames; ++i) {
      const double t = static_cast<double>(b * kAudioBufferFrames + i) / kSampleRate;
      samples[2 * i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (300 + 40 * std::sin(t)) * t));
      samples[2 * i + 1] =
          static_cast<float>(0.3 * std::sin(2 * M_PI * (520 + 90 * std::sin(t / 3)) * t));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    buffer.planes.assign(1,
                         std::vector<std::uint8_t>(bytes, bytes + samples.size() * sizeof(float)));
    if (!(*track)->append(buffer)) {
      std::fprintf(stderr, "recording_file_bench: audio buffer refused\n");
      std::exit(1);
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  (*track)->finishWriting();
  run.stopMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count();
  run.cpuSeconds = cpuSeconds() - cpuBefore;
  track->reset();
  run.bytes = fs::file_size(path);
  return run;
}

// Runs the old and the fragmented writing alternately and prints their medians and ratios.
template <typename Record>
void compare(const char* name, int rounds, const fs::path& folder, const char* extension,
             std::int64_t nominalBitRate, Record&& record) {
  std::vector<double> stop[2], cpu[2], bytes[2];
  for (int round = 0; round < rounds; ++round)
    for (const bool fragmented : {false, true}) {
      otter::platform::mp4::setFragmentedWriting(fragmented);
      const fs::path path = folder / (std::string(fragmented ? "fragmented" : "old") + extension);
      const Run run = record(path);
      fs::remove(path);
      stop[fragmented].push_back(run.stopMs);
      cpu[fragmented].push_back(run.cpuSeconds);
      bytes[fragmented].push_back(static_cast<double>(run.bytes));
      std::fprintf(stderr, "%s %s round %d: stop %.2f ms, cpu %.2f s, %ju bytes\n", name,
                   fragmented ? "fragmented" : "old", round + 1, run.stopMs, run.cpuSeconds,
                   run.bytes);
    }
  otter::platform::mp4::setFragmentedWriting(true);
  const double seconds = kMinutes * 60.0;
  const double oldBytes = median(bytes[0]);
  const double newBytes = median(bytes[1]);
  std::printf(
      "{\"track\":\"%s\",\"seconds\":%.0f,\"nominal_kbps\":%lld,\"actual_kbps\":%.0f,"
      "\"rounds\":%d,\"stop_ms_old\":%.2f,\"stop_ms_fragmented\":%.2f,\"stop_ratio\":%.2f,"
      "\"cpu_s_old\":%.2f,\"cpu_s_fragmented\":%.2f,\"cpu_ratio\":%.3f,"
      "\"bytes_old\":%.0f,\"bytes_fragmented\":%.0f,\"size_overhead_percent\":%.3f}\n",
      name, seconds, static_cast<long long>(nominalBitRate / 1000), oldBytes * 8 / seconds / 1000,
      rounds, median(stop[0]), median(stop[1]), median(stop[1]) / median(stop[0]), median(cpu[0]),
      median(cpu[1]), median(cpu[1]) / median(cpu[0]), oldBytes, newBytes,
      100 * (newBytes - oldBytes) / oldBytes);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path folder = parent / ("recording_file_bench." + std::to_string(getpid()));
  fs::create_directories(folder);
  const ScreenPainter painter;
  compare("video_1280x720_30fps", rounds, folder, ".mp4", kVideoBitRate,
          [&](const fs::path& path) { return recordVideo(path, painter); });
  compare("audio_aac_48k_stereo", rounds, folder, ".m4a", 192000, recordAudio);
  fs::remove_all(folder);
  return 0;
}
