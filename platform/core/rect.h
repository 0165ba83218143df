// Rectangles in global display coordinates: points (on X11 one point is one pixel), origin at the
// top-left corner of the main display, y growing downwards. The screen's content, the --rect
// option and the recording's geometry all speak in them.
#pragma once

namespace otter::platform {

struct Size {
  double width = 0;
  double height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The rectangle an empty intersection yields. Its origin is infinite, so it never equals a
  // rectangle that lies somewhere.
  static Rect null();
  bool isNull() const;

  // Extremes of the standardised form (non-negative width and height).
  double minX() const;
  double maxX() const;
  double minY() const;
  double maxY() const;

  Size size() const { return {width, height}; }
  Rect standardized() const;
  Rect offsetBy(double dx, double dy) const;

  friend bool operator==(const Rect&, const Rect&) = default;
};

// The common part of two rectangles; the null rectangle when they share no point.
Rect intersection(const Rect& a, const Rect& b);

// The smallest rectangle with whole-number origin and size that contains `r`; the null rectangle
// stays null.
Rect integral(const Rect& r);

// 0 for the null rectangle, otherwise width x height.
double area(const Rect& r);

}  // namespace otter::platform
