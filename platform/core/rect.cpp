#include "platform/core/rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace otter::platform {

Rect Rect::null() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return {inf, inf, 0, 0};
}

bool Rect::isNull() const {
  return std::isinf(x) || std::isinf(y);
}

double Rect::minX() const {
  return std::min(x, x + width);
}
double Rect::maxX() const {
  return std::max(x, x + width);
}
double Rect::minY() const {
  return std::min(y, y + height);
}
double Rect::maxY() const {
  return std::max(y, y + height);
}

Rect Rect::standardized() const {
  if (isNull()) return *this;
  return {minX(), minY(), std::abs(width), std::abs(height)};
}

Rect Rect::offsetBy(double dx, double dy) const {
  if (isNull()) return *this;
  return {x + dx, y + dy, width, height};
}

Rect intersection(const Rect& a, const Rect& b) {
  if (a.isNull() || b.isNull()) return Rect::null();
  const double left = std::max(a.minX(), b.minX());
  const double right = std::min(a.maxX(), b.maxX());
  const double top = std::max(a.minY(), b.minY());
  const double bottom = std::min(a.maxY(), b.maxY());
  // Rectangles that only touch along an edge still meet, as a line of zero width or height.
  if (left > right || top > bottom) return Rect::null();
  return {left, top, right - left, bottom - top};
}

Rect integral(const Rect& r) {
  if (r.isNull()) return r;
  const double left = std::floor(r.minX());
  const double top = std::floor(r.minY());
  return {left, top, std::ceil(r.maxX()) - left, std::ceil(r.maxY()) - top};
}

double area(const Rect& r) {
  if (r.isNull()) return 0;
  return std::abs(r.width) * std::abs(r.height);
}

}  // namespace otter::platform
