#include "platform/codec/audio_track_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include "tests/support/file_size_limit.h"

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/temp_directory.h"

namespace otter::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using otter::testing::TempDirectory;

constexpr double kTone = 1000;  // Hz
constexpr int kFileRate = 48000;

AudioFormat format(double rate, std::uint32_t channels, bool isFloat, std::uint32_t bits,
                   bool interleaved = true) {
  return {rate, channels, isFloat, bits, interleaved};
}

template <typename Sample>
void put(std::vector<std::uint8_t>& plane, std::size_t index, double value) {
  Sample sample;
  if constexpr (std::is_floating_point_v<Sample>) {
    sample = static_cast<Sample>(value);
  } else {
    const double scale = static_cast<double>(std::numeric_limits<Sample>::max());
    sample = static_cast<Sample>(std::lround(std::clamp(value, -1.0, 1.0) * scale));
  }
  std::memcpy(plane.data() + index * sizeof(Sample), &sample, sizeof(Sample));
}

void putSample(const AudioFormat& f, std::vector<std::uint8_t>& plane, std::size_t index,
               double value) {
  if (f.isFloat && f.bitsPerChannel == 64) return put<double>(plane, index, value);
  if (f.isFloat) return put<float>(plane, index, value);
  if (f.bitsPerChannel == 16) return put<std::int16_t>(plane, index, value);
  return put<std::int32_t>(plane, index, value);
}

// A sine of kTone Hz and peak `gains[c]` in each channel, from source frame `first` on, so that
// consecutive buffers continue the same wave.
AudioBuffer sineBuffer(const AudioFormat& f, const std::vector<double>& gains, std::int64_t first,
                       std::int64_t frames) {
  const std::size_t channels = f.channelsPerFrame;
  const std::size_t bytes = f.bitsPerChannel / 8;
  AudioBuffer buffer;
  buffer.format = f;
  buffer.frameCount = frames;
  buffer.presentationTime = first * 1'000'000'000 / static_cast<std::int64_t>(f.sampleRate);
  const std::size_t n = static_cast<std::size_t>(frames);
  if (f.interleaved)
    buffer.planes.assign(1, std::vector<std::uint8_t>(n * channels * bytes));
  else
    buffer.planes.assign(channels, std::vector<std::uint8_t>(n * bytes));
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(first + static_cast<std::int64_t>(i)) / f.sampleRate;
    const double wave = std::sin(2 * std::numbers::pi * kTone * t);
    for (std::size_t c = 0; c < channels; ++c) {
      if (f.interleaved)
        putSample(f, buffer.planes[0], i * channels + c, gains[c] * wave);
      else
        putSample(f, buffer.planes[c], i, gains[c] * wave);
    }
  }
  return buffer;
}

std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char chunk[65536];
  std::size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  pclose(pipe);
  return output;
}

json probe(const fs::path& file) {
  return json::parse(run("ffprobe -v quiet -print_format json -show_streams -show_format '" +
                         file.string() + "' 2>/dev/null"),
                     nullptr, false);
}

// The decoded track as the file's channels, one vector each.
std::vector<std::vector<float>> decode(const fs::path& file, int channels) {
  const std::string bytes = run("ffmpeg -v quiet -nostdin -i '" + file.string() +
                                "' -f f32le -c:a pcm_f32le - 2>/dev/null");
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
  const std::size_t frames = bytes.size() / sizeof(float) / out.size();
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < out.size(); ++c) {
      float sample;
      std::memcpy(&sample, bytes.data() + (i * out.size() + c) * sizeof(float), sizeof sample);
      out[c].push_back(sample);
    }
  }
  return out;
}

double number(const json& value) {
  return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

// The track's length in samples at the file's rate, as its edit list gives it; -1 without one.
double trackSamples(const json& info) {
  if (!info.contains("streams") || info["streams"].empty() ||
      !info["streams"][0].contains("duration_ts"))
    return -1;
  return number(info["streams"][0]["duration_ts"]);
}

struct ToneAnalysis {
  double peak = 0;
  double rms = 0;
  double crossingRate = 0;  // zero crossings per second, halved: the tone's frequency
  // Largest phase error in degrees of a 20 ms window against the tone as appended, timed from
  // the file's start: lost, repeated or shifted samples turn it (7.5 degrees per sample).
  double phaseError = 0;
};

// Looks at samples [from, to) of a channel at the file's rate.
ToneAnalysis analyse(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  ToneAnalysis a;
  double squares = 0;
  int crossings = 0;
  for (std::size_t i = from; i < to; ++i) {
    a.peak = std::max(a.peak, std::abs(static_cast<double>(samples[i])));
    squares += static_cast<double>(samples[i]) * samples[i];
    if (i > from && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  a.rms = std::sqrt(squares / static_cast<double>(to - from));
  a.crossingRate = crossings / 2.0 / (static_cast<double>(to - from) / kFileRate);
  const std::size_t window = kFileRate / 50;
  for (std::size_t start = from; start + window <= to; start += window) {
    double in = 0, quadrature = 0;
    for (std::size_t i = start; i < start + window; ++i) {
      const double angle = 2 * std::numbers::pi * kTone * static_cast<double>(i) / kFileRate;
      in += samples[i] * std::cos(angle);
      quadrature += samples[i] * std::sin(angle);
    }
    const double phase = std::atan2(in, quadrature) * 180 / std::numbers::pi;
    a.phaseError = std::max(a.phaseError, std::abs(phase));
  }
  return a;
}

std::unique_ptr<AudioTrackFile> create(const fs::path& path, const AudioTrackSettings& s) {
  auto result = createAudioTrackFile(path.string(), s);
  if (auto* error = std::get_if<AudioTrackError>(&result)) {
    ADD_FAILURE() << "track not created: stage " << static_cast<int>(error->stage) << ", "
                  << error->description.value_or("(none)");
    return nullptr;
  }
  return std::get<std::unique_ptr<AudioTrackFile>>(std::move(result));
}

AudioTrackError createError(const fs::path& path, const AudioTrackSettings& s) {
  auto result = createAudioTrackFile(path.string(), s);
  if (auto* error = std::get_if<AudioTrackError>(&result)) return *error;
  ADD_FAILURE() << "track created";
  return {};
}

AudioTrackSettings settingsFor(const AudioFormat& source, int channels = 2) {
  AudioTrackSettings s;
  s.sampleRate = kFileRate;
  s.channels = channels;
  s.bitRate = channels == 1 ? 96000 : 192000;
  s.sourceFormat = source;
  return s;
}

// Appends `seconds` of the tone in buffers of uneven sizes around 10 ms, as a sound server
// hands them over; returns the frames appended.
std::int64_t appendTone(AudioTrackFile& track, const AudioFormat& f,
                        const std::vector<double>& gains, double seconds) {
  const auto total = static_cast<std::int64_t>(std::llround(f.sampleRate * seconds));
  const auto tenMs = static_cast<std::int64_t>(f.sampleRate / 100);
  const std::int64_t sizes[] = {tenMs, tenMs, 7, 3 * tenMs + 13, tenMs / 2, 1};
  std::int64_t done = 0;
  for (int i = 0; done < total; ++i) {
    const std::int64_t frames = std::min(sizes[i % std::size(sizes)], total - done);
    EXPECT_TRUE(track.append(sineBuffer(f, gains, done, frames))) << "at frame " << done;
    done += frames;
  }
  return done;
}

struct ToneCase {
  const char* name;
  AudioFormat source;
  std::vector<double> gains;  // per source channel
  int fileChannels;
  std::vector<double> expectedPeaks;  // per file channel
};

void PrintTo(const ToneCase& c, std::ostream* os) {
  *os << c.name;
}

class AudioTrackFileToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(AudioTrackFileToneTest, WritesTheToneAsAacAt48kHz) {
  const ToneCase& c = GetParam();
  TempDirectory dir("audio_track");
  const fs::path path = dir / "track.m4a";
  const AudioTrackSettings s = settingsFor(c.source, c.fileChannels);
  auto track = create(path, s);
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->isReadyForMoreMediaData());
  const double seconds = 1.0;
  appendTone(*track, c.source, c.gains, seconds);
  track->finishWriting();
  EXPECT_FALSE(track->isReadyForMoreMediaData());

  const json info = probe(path);
  ASSERT_TRUE(info.contains("streams")) << "ffprobe could not read " << path;
  ASSERT_EQ(info["streams"].size(), 1u);
  const json& stream = info["streams"][0];
  EXPECT_EQ(stream["codec_name"], "aac");
  EXPECT_EQ(stream["codec_tag_string"], "mp4a");
  EXPECT_EQ(stream["profile"], "LC");
  EXPECT_EQ(number(stream["sample_rate"]), kFileRate);
  EXPECT_EQ(stream["channels"], c.fileChannels);
  EXPECT_NEAR(number(stream["bit_rate"]), static_cast<double>(s.bitRate), s.bitRate * 0.25);
  EXPECT_EQ(info["format"]["tags"]["major_brand"], "M4A ");
  EXPECT_EQ(stream["time_base"], "1/48000");
  // The track ends with the last appended sample: nothing is lost, held back or padded out.
  EXPECT_NEAR(trackSamples(info), kFileRate * seconds, 1);

  const auto channels = decode(path, c.fileChannels);
  ASSERT_EQ(channels.size(), static_cast<std::size_t>(c.fileChannels));
  // Decoders give whole codec frames: the last one comes out with its padding.
  EXPECT_GE(channels[0].size(), static_cast<std::size_t>(kFileRate * seconds));
  EXPECT_LT(channels[0].size(), static_cast<std::size_t>(kFileRate * seconds) + 1024);
  ASSERT_GT(channels[0].size(), static_cast<std::size_t>(kFileRate * 0.9));
  for (int ch = 0; ch < c.fileChannels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const double expected = c.expectedPeaks[static_cast<std::size_t>(ch)];
    // The first and the last 20 ms of the track hold the codec's ramps.
    const auto appended = static_cast<std::size_t>(kFileRate * seconds);
    const ToneAnalysis a =
        analyse(channels[static_cast<std::size_t>(ch)], kFileRate / 50, appended - kFileRate / 50);
    EXPECT_NEAR(a.peak, expected, 0.05);
    EXPECT_NEAR(a.rms, expected / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(a.crossingRate, kTone, 5);
    EXPECT_LT(a.phaseError, 5.0);
  }
}

constexpr double kCentreToStereo = 0.7071;

INSTANTIATE_TEST_SUITE_P(
    AudioTrackFile, AudioTrackFileToneTest,
    ::testing::Values(
        ToneCase{"StereoFloat48kHz", format(48000, 2, true, 32), {0.5, 0.3}, 2, {0.5, 0.3}},
        ToneCase{"StereoFloat44100Hz", format(44100, 2, true, 32), {0.5, 0.3}, 2, {0.5, 0.3}},
        ToneCase{"MonoInt16", format(48000, 1, false, 16), {0.5}, 1, {0.5}},
        ToneCase{"StereoInt32Planar32kHz",
                 format(32000, 2, false, 32, false),
                 {0.3, 0.5},
                 2,
                 {0.3, 0.5}},
        ToneCase{"MonoFloatPlanar44100HzToStereo",
                 format(44100, 1, true, 32, false),
                 {0.5},
                 2,
                 {0.5, 0.5}},
        ToneCase{"SixChannelsFrontPair",
                 format(48000, 6, true, 32),
                 {0.5, 0.3, 0, 0, 0, 0},
                 2,
                 {0.5, 0.3}},
        ToneCase{"SixChannelsCentreOnly",
                 format(48000, 6, true, 32),
                 {0, 0, 0.5, 0, 0, 0},
                 2,
                 {0.5 * kCentreToStereo, 0.5 * kCentreToStereo}},
        ToneCase{"StereoDoubleToMono", format(96000, 2, true, 64), {0.5, 0.3}, 1, {0.4}}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

TEST(AudioTrackFileTest, RefusesAPathItCannotCreate) {
  TempDirectory dir("audio_track");
  std::ofstream(dir / "plain-file") << "x";
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {{dir / "missing" / "track.m4a", "No such file or directory"},
               {dir / "plain-file" / "track.m4a", "Not a directory"}};
  for (const auto& c : cases) {
    const AudioTrackError error = createError(c.path, settingsFor(format(48000, 2, true, 32)));
    EXPECT_EQ(error.stage, AudioTrackError::Stage::create) << c.path;
    ASSERT_TRUE(error.description) << c.path;
    EXPECT_NE(error.description->find(c.reason), std::string::npos) << *error.description;
    EXPECT_FALSE(fs::exists(c.path));
  }
}

TEST(AudioTrackFileTest, RefusesInputsTheEncoderCannotTake) {
  TempDirectory dir("audio_track");
  const AudioFormat stereo = format(48000, 2, true, 32);
  AudioTrackSettings threeChannels = settingsFor(stereo);
  threeChannels.channels = 3;
  AudioTrackSettings oddRate = settingsFor(stereo);
  oddRate.sampleRate = 12345;  // not an AAC rate
  AudioTrackSettings noBitRate = settingsFor(stereo);
  noBitRate.bitRate = 0;
  const AudioTrackSettings refused[] = {
      threeChannels,
      oddRate,
      noBitRate,
      settingsFor(format(48000, 2, false, 24)),
      settingsFor(format(48000, 2, false, 8)),
      settingsFor(format(48000, 2, true, 16)),
      settingsFor(format(0, 2, true, 32)),
      settingsFor(format(-44100, 2, true, 32)),
      settingsFor(format(std::nan(""), 2, true, 32)),
      settingsFor(format(1e12, 2, true, 32)),
  };
  for (const AudioTrackSettings& s : refused) {
    const AudioTrackError error = createError(dir / "track.m4a", s);
    EXPECT_EQ(error.stage, AudioTrackError::Stage::addInput)
        << s.sampleRate << " Hz " << s.channels << " ch, source " << s.sourceFormat.sampleRate
        << " Hz " << s.sourceFormat.channelsPerFrame << " ch " << s.sourceFormat.bitsPerChannel
        << " bits";
  }
  // The encoder's own reason is passed on.
  EXPECT_TRUE(createError(dir / "track.m4a", oddRate).description.has_value());
}

TEST(AudioTrackFileTest, AppendTakesOnlyWholeBuffersOfTheSourceFormat) {
  TempDirectory dir("audio_track");
  const fs::path path = dir / "track.m4a";
  const AudioFormat source = format(48000, 2, true, 32);
  auto track = create(path, settingsFor(source));
  ASSERT_TRUE(track);

  AudioBuffer otherRate = sineBuffer(format(44100, 2, true, 32), {0.5, 0.5}, 0, 441);
  AudioBuffer planar = sineBuffer(format(48000, 2, true, 32, false), {0.5, 0.5}, 0, 480);
  AudioBuffer noFormat = sineBuffer(source, {0.5, 0.5}, 0, 480);
  noFormat.format.reset();
  AudioBuffer shortPlane = sineBuffer(source, {0.5, 0.5}, 0, 480);
  shortPlane.planes[0].resize(shortPlane.planes[0].size() - 1);
  AudioBuffer extraPlane = sineBuffer(source, {0.5, 0.5}, 0, 480);
  extraPlane.planes.push_back(extraPlane.planes[0]);
  AudioBuffer negative = sineBuffer(source, {0.5, 0.5}, 0, 480);
  negative.frameCount = -480;
  AudioBuffer huge = sineBuffer(source, {0.5, 0.5}, 0, 480);
  huge.frameCount = std::numeric_limits<std::int64_t>::max();
  for (const AudioBuffer* refused :
       {&otherRate, &planar, &noFormat, &shortPlane, &extraPlane, &negative, &huge})
    EXPECT_FALSE(track->append(*refused));

  // Refused buffers leave nothing behind: the track holds exactly the accepted ones.
  EXPECT_TRUE(track->isReadyForMoreMediaData());
  const std::int64_t frames = appendTone(*track, source, {0.5, 0.5}, 0.25);
  track->finishWriting();
  const json info = probe(path);
  ASSERT_TRUE(info.contains("streams"));
  EXPECT_EQ(trackSamples(info), frames);
  const auto channels = decode(path, 2);
  ASSERT_GE(channels[0].size(), static_cast<std::size_t>(frames));
  const ToneAnalysis a = analyse(channels[0], 960, static_cast<std::size_t>(frames) - 960);
  EXPECT_LT(a.phaseError, 5.0);
}

TEST(AudioTrackFileTest, FinishingTwiceKeepsTheFileAndRefusesLaterBuffers) {
  TempDirectory dir("audio_track");
  const fs::path path = dir / "track.m4a";
  const AudioFormat source = format(48000, 1, false, 16);
  auto track = create(path, settingsFor(source, 1));
  ASSERT_TRUE(track);
  appendTone(*track, source, {0.5}, 0.5);
  track->finishWriting();
  const auto size = fs::file_size(path);
  EXPECT_FALSE(track->isReadyForMoreMediaData());
  EXPECT_FALSE(track->append(sineBuffer(source, {0.5}, 0, 480)));
  track->finishWriting();
  track.reset();
  EXPECT_EQ(fs::file_size(path), size);
  const json info = probe(path);
  ASSERT_TRUE(info.contains("streams"));
  EXPECT_EQ(trackSamples(info), 24000);
}

TEST(AudioTrackFileTest, DestroyingAnUnfinishedTrackFinishesTheFile) {
  TempDirectory dir("audio_track");
  const fs::path path = dir / "track.m4a";
  const AudioFormat source = format(44100, 2, true, 32);
  auto track = create(path, settingsFor(source));
  ASSERT_TRUE(track);
  appendTone(*track, source, {0.5, 0.5}, 0.3);
  track.reset();
  const json info = probe(path);
  ASSERT_TRUE(info.contains("streams")) << "ffprobe could not read " << path;
  EXPECT_NEAR(trackSamples(info), 14400, 1);
}

TEST(AudioTrackFileTest, ShortTracksKeepTheirLength) {
  TempDirectory dir("audio_track");
  const AudioFormat source = format(48000, 2, true, 32);
  // Less than one encoder frame, exactly one, and one sample more.
  for (const std::int64_t frames : {100, 1024, 1025}) {
    const fs::path path = dir / "track.m4a";
    auto track = create(path, settingsFor(source));
    ASSERT_TRUE(track);
    ASSERT_TRUE(track->append(sineBuffer(source, {0.5, 0.5}, 0, frames)));
    track->finishWriting();
    const json info = probe(path);
    ASSERT_TRUE(info.contains("streams")) << frames;
    EXPECT_EQ(trackSamples(info), frames);
    EXPECT_GE(decode(path, 2)[0].size(), static_cast<std::size_t>(frames));
  }
}

TEST(AudioTrackFileTest, ADeviceThatTakesNothingFailsAtTheStart) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const AudioTrackError error = createError("/dev/full", settingsFor(format(48000, 2, true, 32)));
  EXPECT_EQ(error.stage, AudioTrackError::Stage::start);
  EXPECT_EQ(error.description, "No space left on device");
}

using otter::testing::FileSizeLimit;

TEST(AudioTrackFileTest, AFailedWriteStopsTheIntake) {
  TempDirectory dir("audio_track");
  const fs::path path = dir / "track.m4a";
  const AudioFormat source = format(48000, 2, true, 32);
  constexpr rlim_t kLimit = 64 * 1024;  // under 3 s at 192 kb/s
  {
    FileSizeLimit limit(kLimit);
    auto track = create(path, settingsFor(source));
    ASSERT_TRUE(track);
    std::int64_t refusedAt = -1;
    // Writes reach the file in blocks of 256 kB (about 11 s here), so the failure shows late.
    for (std::int64_t first = 0; first < 30 * 48000 && refusedAt < 0; first += 480) {
      if (!track->append(sineBuffer(source, {0.5, 0.5}, first, 480))) refusedAt = first;
    }
    ASSERT_GE(refusedAt, 0) << "every buffer was taken";
    EXPECT_GT(refusedAt, 0);
    EXPECT_FALSE(track->isReadyForMoreMediaData());
    EXPECT_FALSE(track->append(sineBuffer(source, {0.5, 0.5}, refusedAt, 480)));
    track->finishWriting();
    track->finishWriting();
  }
  EXPECT_LE(fs::file_size(path), kLimit);
}

TEST(AudioTrackFileTest, ASourceWithoutChannelsGivesSilenceOfItsLength) {
  TempDirectory dir("audio_track");
  const fs::path path = dir / "track.m4a";
  const AudioFormat source = format(44100, 0, true, 32);
  auto track = create(path, settingsFor(source, 1));
  ASSERT_TRUE(track);
  for (std::int64_t first = 0; first < 22050; first += 441) {
    AudioBuffer buffer;
    buffer.format = source;
    buffer.frameCount = 441;
    buffer.planes.assign(1, {});
    ASSERT_TRUE(track->append(buffer));
  }
  track->finishWriting();
  const json info = probe(path);
  ASSERT_TRUE(info.contains("streams"));
  EXPECT_EQ(info["streams"][0]["channels"], 1);
  EXPECT_EQ(trackSamples(info), 24000);
  const auto channels = decode(path, 1);
  ASSERT_FALSE(channels[0].empty());
  EXPECT_LT(analyse(channels[0], 0, channels[0].size()).peak, 1e-4);
}

// An M4A track needs at least one sample: without any, the file is a valid M4A with no track.
TEST(AudioTrackFileTest, TrackWithoutBuffersIsAnM4aWithoutAudio) {
  TempDirectory dir("audio_track");
  const fs::path path = dir / "track.m4a";
  auto track = create(path, settingsFor(format(48000, 2, true, 32)));
  ASSERT_TRUE(track);
  track->finishWriting();
  const json info = probe(path);
  ASSERT_TRUE(info.contains("format")) << "ffprobe could not read " << path;
  EXPECT_EQ(info["format"]["tags"]["major_brand"], "M4A ");
  EXPECT_EQ(info["format"]["nb_streams"], 0);
}

TEST(AudioTrackFileTest, ReplacesTheContentOfAnExistingFile) {
  TempDirectory dir("audio_track");
  const fs::path path = dir / "track.m4a";
  std::ofstream(path) << std::string(1 << 20, 'x');
  const AudioFormat source = format(48000, 2, true, 32);
  auto track = create(path, settingsFor(source));
  ASSERT_TRUE(track);
  appendTone(*track, source, {0.5, 0.5}, 0.2);
  track->finishWriting();
  EXPECT_LT(fs::file_size(path), 1u << 20);
  const json info = probe(path);
  ASSERT_TRUE(info.contains("streams"));
  EXPECT_EQ(trackSamples(info), 9600);
}

}  // namespace
}  // namespace otter::platform
