#include "recorder/media/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace otter::recorder {

namespace {

constexpr double kMinimumInterval = 0.05;

}  // namespace

float peakAmplitude(const platform::AudioBuffer& buffer) {
  if (!buffer.format) return 0;
  const bool isFloat = buffer.format->isFloat;
  const std::uint32_t bits = buffer.format->bitsPerChannel;
  float peak = 0;
  for (const auto& plane : buffer.planes) {
    if (plane.empty()) continue;
    if (isFloat && bits == 32) {
      for (std::size_t i = 0; i + 4 <= plane.size(); i += 4) {
        float sample;
        std::memcpy(&sample, plane.data() + i, sizeof sample);
        const float magnitude = std::fabs(sample);
        if (magnitude >= peak) peak = magnitude;  // false for NaN
      }
    } else if (!isFloat && bits == 16) {
      for (std::size_t i = 0; i + 2 <= plane.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, plane.data() + i, sizeof sample);
        const float magnitude = static_cast<float>(std::abs(static_cast<int>(sample))) / 32768.0f;
        if (magnitude >= peak) peak = magnitude;
      }
    }
  }
  return peak > 1 ? 1.0f : peak;
}

LevelMeter::LevelMeter(std::function<double()> now, std::function<void(const Event&)> emit)
    : now_(std::move(now)), emit_(std::move(emit)) {}

void LevelMeter::feed(const platform::AudioBuffer& buffer) {
  peak_ = std::max(peak_, peakAmplitude(buffer));
  const double now = now_();
  if (now - lastEmit_ < kMinimumInterval) return;
  lastEmit_ = now;

  const float decibels = 20.0f * std::log10(std::max(peak_, 0.000001f));
  peak_ = 0;
  float level = (decibels + 50.0f) / 40.0f;
  if (!(level >= 0)) level = 0;  // also NaN
  if (level > 1) level = 1;
  const double rounded = std::round(static_cast<double>(level) * 100.0) / 100.0;
  emit_(Event{{"event", "level"}, {"mic", rounded}});
}

}  // namespace otter::recorder
