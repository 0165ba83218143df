#include "platform/screen/left_out_regions.h"

namespace otter::platform {

std::vector<CaptureArea> subtract(std::span<const CaptureArea> rects, const CaptureArea& cut) {
  std::vector<CaptureArea> result;
  result.reserve(rects.size() + 3);
  for (const CaptureArea& rect : rects) {
    const CaptureArea overlap = intersect(rect, cut);
    if (isEmpty(overlap)) {
      if (!isEmpty(rect)) result.push_back(rect);
      continue;
    }
    // Bands above and below the overlap span the whole width; left and right of it, its height.
    const int right = rect.x + rect.width;
    const int bottom = rect.y + rect.height;
    const int overlapRight = overlap.x + overlap.width;
    const int overlapBottom = overlap.y + overlap.height;
    if (overlap.y > rect.y) result.push_back({rect.x, rect.y, rect.width, overlap.y - rect.y});
    if (overlapBottom < bottom) {
      result.push_back({rect.x, overlapBottom, rect.width, bottom - overlapBottom});
    }
    if (overlap.x > rect.x) {
      result.push_back({rect.x, overlap.y, overlap.x - rect.x, overlap.height});
    }
    if (overlapRight < right) {
      result.push_back({overlapRight, overlap.y, right - overlapRight, overlap.height});
    }
  }
  return result;
}

bool covered(std::span<const CaptureArea> rects, const CaptureArea& rect) {
  std::vector<CaptureArea> rest{rect};
  for (const CaptureArea& cover : rects) {
    rest = subtract(rest, cover);
    if (rest.empty()) return true;
  }
  return isEmpty(rect);
}

bool touches(std::span<const CaptureArea> rects, const CaptureArea& rect) {
  for (const CaptureArea& other : rects) {
    if (!isEmpty(intersect(other, rect))) return true;
  }
  return false;
}

std::int64_t totalArea(std::span<const CaptureArea> rects) {
  std::int64_t total = 0;
  for (const CaptureArea& rect : rects) {
    if (!isEmpty(rect)) total += std::int64_t{rect.width} * rect.height;
  }
  return total;
}

std::vector<CaptureArea> leftOutRegions(std::span<const StackedWindow> stack,
                                        const CaptureArea& area) {
  std::vector<CaptureArea> regions;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (!stack[i].leftOut) continue;
    const CaptureArea shown = intersect(stack[i].bounds, area);
    if (isEmpty(shown)) continue;
    std::vector<CaptureArea> parts{shown};
    for (std::size_t above = i + 1; above < stack.size() && !parts.empty(); ++above) {
      if (!stack[above].leftOut && stack[above].opaque)
        parts = subtract(parts, stack[above].bounds);
    }
    // Disjoint from what is already there, so that nothing is repainted twice.
    for (const CaptureArea& region : regions) {
      if (parts.empty()) break;
      parts = subtract(parts, region);
    }
    regions.insert(regions.end(), parts.begin(), parts.end());
  }
  return regions;
}

}  // namespace otter::platform
