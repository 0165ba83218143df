// The "scan-video" command: sampled frames, with unchanged scenes not analysed again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/codec/video_reader.h"
#include "vision/analysis.h"
#include "vision/options.h"

namespace otter::vision {

// The decoded size for a track of `natural` size: scaled down to maxWidth (keeping the aspect
// ratio) when it is wider; nothing means the natural size.
std::optional<platform::VideoSize> outputSizeFor(const platform::VideoSize& natural,
                                                 std::int64_t maxWidth);

// Which frames are sampled: the first at or after each multiple of the interval, measured from
// the last sampled frame.
class SampleClock {
 public:
  explicit SampleClock(double interval) : interval_(interval) {}
  // True when a frame at `seconds` is due; a frame a microsecond early counts as on time.
  bool due(double seconds) const { return !(seconds + 0.000001 < next_); }
  void sampled(double seconds);
  double nextTime() const { return next_; }

 private:
  double interval_;
  double next_ = 0;
};

// Reads the track of `asset` (nothing: no video track) and writes "start", one "frame" per
// sampled frame and "done"; every failure ends the run through context.events.fail.
void scanVideo(const ScanContext& context, const Options& options,
               std::unique_ptr<platform::VideoAsset> asset);

}  // namespace otter::vision
