#include "vision/recognition/text_recognizer.h"

#include <algorithm>

namespace otter::recognition {

NormalizedRect unionOf(const NormalizedRect& a, const NormalizedRect& b) {
  const double left = std::min(a.x, b.x);
  const double bottom = std::min(a.y, b.y);
  const double right = std::max(a.x + a.width, b.x + b.width);
  const double top = std::max(a.y + a.height, b.y + b.height);
  return {left, bottom, right - left, top - bottom};
}

std::optional<NormalizedRect> RecognizedText::boundingBox(long long begin, long long end) const {
  std::optional<NormalizedRect> box;
  if (begin >= end) return box;
  for (const Symbol& symbol : symbols) {
    if (symbol.begin < end && begin < symbol.end) {
      box = box ? unionOf(*box, symbol.box) : symbol.box;
    }
  }
  return box;
}

}  // namespace otter::recognition
