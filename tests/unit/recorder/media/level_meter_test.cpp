#include "recorder/media/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace otter::recorder {
namespace {

platform::AudioBuffer floatBuffer(const std::vector<float>& samples, bool interleaved = true) {
  platform::AudioBuffer buffer;
  buffer.format = platform::AudioFormat{48000, interleaved ? 2u : 1u, true, 32, interleaved};
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  buffer.planes.push_back(std::move(bytes));
  buffer.frameCount = static_cast<std::int64_t>(samples.size());
  return buffer;
}

platform::AudioBuffer intBuffer(const std::vector<std::int16_t>& samples) {
  platform::AudioBuffer buffer;
  buffer.format = platform::AudioFormat{48000, 1, false, 16, true};
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  buffer.planes.push_back(std::move(bytes));
  buffer.frameCount = static_cast<std::int64_t>(samples.size());
  return buffer;
}

TEST(PeakAmplitudeTest, ReadsFloatAndSixteenBitSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(peakAmplitude(floatBuffer({0, 0, 0})), 0.0f);
  EXPECT_EQ(peakAmplitude(floatBuffer({0.1f, -0.5f, 0.25f})), 0.5f);
  EXPECT_EQ(peakAmplitude(floatBuffer({0.2f, nan, 0.1f})), 0.2f) << "NaN never wins";
  EXPECT_EQ(peakAmplitude(floatBuffer({nan})), 0.0f);
  EXPECT_EQ(peakAmplitude(floatBuffer({3.0f, -0.5f})), 1.0f) << "capped at full scale";
  EXPECT_EQ(peakAmplitude(intBuffer({-32768, 100})), 1.0f);
  EXPECT_EQ(peakAmplitude(intBuffer({16384, -8192})), 0.5f);
  EXPECT_EQ(peakAmplitude(intBuffer({32767})), 32767.0f / 32768.0f);
}

TEST(PeakAmplitudeTest, PlanarBuffersAreAllRead) {
  platform::AudioBuffer buffer = floatBuffer({0.1f, 0.2f}, false);
  const platform::AudioBuffer second = floatBuffer({-0.7f, 0.3f}, false);
  buffer.planes.push_back(second.planes[0]);
  buffer.planes.push_back({});  // a plane without data adds nothing
  EXPECT_FLOAT_EQ(peakAmplitude(buffer), 0.7f);
}

TEST(PeakAmplitudeTest, OtherFormatsCountAsSilence) {
  platform::AudioBuffer buffer = intBuffer({32767, 32767, 32767});
  buffer.format->bitsPerChannel = 24;
  EXPECT_EQ(peakAmplitude(buffer), 0.0f);
  buffer.format->bitsPerChannel = 32;  // 32-bit integers
  EXPECT_EQ(peakAmplitude(buffer), 0.0f);
  buffer.format.reset();
  EXPECT_EQ(peakAmplitude(buffer), 0.0f);
  platform::AudioBuffer doubles = floatBuffer({0.9f, 0.9f});
  doubles.format->bitsPerChannel = 64;
  EXPECT_EQ(peakAmplitude(doubles), 0.0f);
}

struct Meter {
  double now = 100.0;
  std::vector<double> levels;
  LevelMeter meter{[this] { return now; },
                   [this](const Event& event) {
                     EXPECT_EQ(event.size(), 2u);
                     EXPECT_EQ(event["event"], "level");
                     levels.push_back(event["mic"].get<double>());
                   }};
};

struct LevelCase {
  float peak;
  double level;
};

TEST(LevelMeterTest, MapsThePeakOntoTheDecibelScale) {
  for (const LevelCase& c :
       {LevelCase{0.0f, 0.0}, LevelCase{1.0f, 1.0}, LevelCase{0.1f, 0.75}, LevelCase{0.01f, 0.25},
        LevelCase{0.5f, 1.0}, LevelCase{0.003162f, 0.0}, LevelCase{0.0316228f, 0.5},
        LevelCase{0.05f, 0.6}}) {
    Meter m;
    m.meter.feed(floatBuffer({c.peak, -c.peak / 2}));
    ASSERT_EQ(m.levels.size(), 1u) << "the first buffer reports at once";
    EXPECT_DOUBLE_EQ(m.levels[0], c.level) << c.peak;
  }
}

TEST(LevelMeterTest, ReportsAtMostEveryFiftyMillisecondsWithTheLoudestSampleBetween) {
  Meter m;
  // A buffer every 10 ms for one second; one loud buffer inside the second interval.
  for (int i = 0; i < 100; ++i) {
    m.meter.feed(floatBuffer({i == 3 ? 0.1f : 0.01f}));
    m.now += 0.010;
  }
  ASSERT_GE(m.levels.size(), 18u);
  ASSERT_LE(m.levels.size(), 21u);
  EXPECT_DOUBLE_EQ(m.levels[0], 0.25);
  EXPECT_DOUBLE_EQ(m.levels[1], 0.75) << "the loud buffer is carried to the next event";
  EXPECT_DOUBLE_EQ(m.levels[2], 0.25) << "each event starts a new interval";
}

TEST(LevelMeterTest, SilenceAndUnreadableBuffersGiveZero) {
  Meter m;
  platform::AudioBuffer unknown = floatBuffer({0.9f});
  unknown.format.reset();
  m.meter.feed(unknown);
  m.now += 0.06;
  m.meter.feed(intBuffer({0, 0}));
  EXPECT_EQ(m.levels, (std::vector<double>{0.0, 0.0}));
}

}  // namespace
}  // namespace otter::recorder
