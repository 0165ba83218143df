#include "recorder/session/video_settings.h"

#include <algorithm>
#include <limits>

namespace otter::recorder {

namespace {

constexpr std::int64_t kMinBitRate = 8'000'000;
constexpr std::int64_t kMaxBitRate = 60'000'000;

// Values beyond the encoder's int range are passed as 0, which the writer refuses.
int toInt(std::int64_t value) {
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(value);
}

}  // namespace

std::int64_t videoBitRate(std::int64_t width, std::int64_t height) {
  // Sizes are at most 3840 wide (capture target), so the product cannot overflow; the clamp
  // keeps a nonsensical size from making a nonsensical rate.
  const std::int64_t w = std::clamp<std::int64_t>(width, 0, 1 << 20);
  const std::int64_t h = std::clamp<std::int64_t>(height, 0, 1 << 20);
  return std::clamp(w * h * 5, kMinBitRate, kMaxBitRate);
}

platform::VideoFileWriterSettings videoFileSettings(std::int64_t width, std::int64_t height,
                                                    std::int64_t fps) {
  platform::VideoFileWriterSettings settings;
  settings.width = toInt(width);
  settings.height = toInt(height);
  settings.fps = toInt(fps);
  settings.averageBitRate = videoBitRate(width, height);
  return settings;
}

}  // namespace otter::recorder
