// The microphone level reported to the parent while monitoring.
#pragma once

#include <functional>

#include "platform/core/audio_buffer.h"
#include "recorder/front/event_channel.h"

namespace otter::recorder {

// The loudest sample of the buffer, 0 to 1: 32-bit float and signed 16-bit samples are read;
// other sample formats, and buffers without a format, count as silence.
float peakAmplitude(const platform::AudioBuffer& buffer);

// Turns microphone buffers into "level" events, at most one every 50 ms, each carrying the loudest
// sample since the previous one on a decibel scale: -50 dB and quieter give 0, -10 dB and louder
// give 1. Used from one thread at a time.
class LevelMeter {
 public:
  // `now` gives host time in seconds.
  LevelMeter(std::function<double()> now, std::function<void(const Event&)> emit);

  void feed(const platform::AudioBuffer& buffer);

 private:
  std::function<double()> now_;
  std::function<void(const Event&)> emit_;
  float peak_ = 0;
  double lastEmit_ = 0;
};

}  // namespace otter::recorder
