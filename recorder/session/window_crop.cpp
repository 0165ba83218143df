#include "recorder/session/window_crop.h"

#include <algorithm>

namespace otter::recorder {

Rect WindowCrop::rectFor(const Rect& frame) const {
  const Rect& d = displayBounds;
  const double w = std::min(d.standardized().width, size.width);
  const double h = std::min(d.standardized().height, size.height);
  const double x = std::min(std::max(frame.minX(), d.minX()), d.maxX() - w);
  const double y = std::min(std::max(frame.minY(), d.minY()), d.maxY() - h);
  return {x, y, w, h};
}

Rect WindowCrop::localRectFor(const Rect& frame) const {
  return rectFor(frame).offsetBy(-displayBounds.minX(), -displayBounds.minY());
}

}  // namespace otter::recorder
