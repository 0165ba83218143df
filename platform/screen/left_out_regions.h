// Where left-out windows show on the screen: the rectangles a capture repaints from the windows
// beneath them. Plain rectangle arithmetic over a window stack, without a display server.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/screen/capture_stream.h"

namespace otter::platform {

// One top-level window as the screen stacks it.
struct StackedWindow {
  CaptureArea bounds;  // screen coordinates, frame and border included
  bool leftOut = false;
  // Hides whatever lies beneath it within its bounds: not blended, not cut to a shape.
  bool opaque = true;
};

// `rects` without `cut`, as disjoint rectangles (each rectangle splits into at most four).
std::vector<CaptureArea> subtract(std::span<const CaptureArea> rects, const CaptureArea& cut);

// True when `rect` lies wholly inside the union of `rects`.
bool covered(std::span<const CaptureArea> rects, const CaptureArea& rect);

// True when `rect` shares a pixel with one of `rects`.
bool touches(std::span<const CaptureArea> rects, const CaptureArea& rect);

std::int64_t totalArea(std::span<const CaptureArea> rects);

// The parts of `area` where a left-out window shows, given the stack bottom to top: each left-out
// window's bounds minus the opaque windows that are not left out above it, as disjoint
// rectangles. A left-out window under another left-out window shows where the upper one does.
std::vector<CaptureArea> leftOutRegions(std::span<const StackedWindow> stack,
                                        const CaptureArea& area);

}  // namespace otter::platform
