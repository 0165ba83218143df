// A piece of captured sound on its way to the track writers and the level meter.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace otter::platform {

struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelsPerFrame = 0;
  // Floating-point samples (otherwise signed integers).
  bool isFloat = false;
  std::uint32_t bitsPerChannel = 0;
  // One plane with the channels' samples interleaved, or one plane per channel.
  bool interleaved = true;

  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct AudioBuffer {
  // Absent when the source did not say what the bytes are.
  std::optional<AudioFormat> format;
  // Samples in native byte order: one plane when interleaved, else one per channel.
  std::vector<std::vector<std::uint8_t>> planes;
  // Samples per channel.
  std::int64_t frameCount = 0;
  // Time of the first sample: nanoseconds on the host clock (CLOCK_MONOTONIC).
  std::int64_t presentationTime = 0;
};

}  // namespace otter::platform
