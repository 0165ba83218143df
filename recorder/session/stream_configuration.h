// What the capture stream is asked to deliver, independent of the capture back end.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/rect.h"

namespace otter::recorder {

using platform::Rect;

// A frame interval of `value` / `timescale` seconds; a timescale of 0 or below is not a valid
// interval and the capture back end decides what it does with it.
struct FrameInterval {
  std::int64_t value = 1;
  std::int32_t timescale = 60;

  bool isValid() const { return value > 0 && timescale > 0; }
  friend bool operator==(const FrameInterval&, const FrameInterval&) = default;
};

struct StreamConfiguration {
  // Output size in pixels; the source region is scaled into it.
  std::int64_t width = 0;
  std::int64_t height = 0;
  FrameInterval minimumFrameInterval;
  // Buffers the stream may have in flight at once.
  int queueDepth = 8;
  // Region of the display in display-local points; the whole display when absent.
  std::optional<Rect> sourceRect;

  friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

}  // namespace otter::recorder
