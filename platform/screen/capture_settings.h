// What every capture back end checks of a stream configuration before it uses it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/screen/capture_stream.h"

namespace otter::platform {

// The largest picture libswscale and the encoders are asked to handle.
inline constexpr int kMaxPictureSide = 16384;

// Why the picture size, frame interval or queue depth cannot be used; nothing when they can.
inline std::optional<CaptureError> checkStreamConfig(const CaptureStreamConfig& config) {
  if (config.width < 1 || config.height < 1 || config.width > kMaxPictureSide ||
      config.height > kMaxPictureSide) {
    return CaptureError{"the picture size " + std::to_string(config.width) + " x " +
                        std::to_string(config.height) + " is not supported"};
  }
  if (config.frameIntervalValue <= 0 || config.frameIntervalTimescale <= 0) {
    return CaptureError{"the frame interval is not valid"};
  }
  if (config.queueDepth < 1) return CaptureError{"the queue depth must be at least 1"};
  return std::nullopt;
}

// The frame interval in nanoseconds, of a configuration checkStreamConfig() accepts. A day is far
// beyond any use; the bound keeps deadline arithmetic in range.
inline std::int64_t frameIntervalNanoseconds(const CaptureStreamConfig& config) {
  const __int128 interval = static_cast<__int128>(config.frameIntervalValue) * 1'000'000'000 /
                            config.frameIntervalTimescale;
  return static_cast<std::int64_t>(std::clamp<__int128>(interval, 1, 86'400'000'000'000));
}

}  // namespace otter::platform
