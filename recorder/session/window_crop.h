// How a followed window becomes a fixed-size rectangle inside the display being recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/core/rect.h"

namespace otter::recorder {

using platform::Rect;
using platform::Size;

// The current bounds of a window in global points, or nothing when it is closed or unlisted.
using WindowBoundsProvider = std::function<std::optional<Rect>(std::uint32_t windowID)>;

struct WindowCrop {
  std::uint32_t windowID = 0;
  // The window's size when the recording started; the crop keeps it.
  Size size;
  Rect displayBounds;

  // The crop for the window frame `frame` (global points): the starting size capped at the
  // display's, placed at the frame's origin but pushed back inside the display.
  Rect rectFor(const Rect& frame) const;
  // The same rectangle relative to the display's top-left corner, as a capture source rectangle.
  Rect localRectFor(const Rect& frame) const;

  friend bool operator==(const WindowCrop&, const WindowCrop&) = default;
};

}  // namespace otter::recorder
