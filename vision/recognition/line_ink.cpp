// The ink of a prepared line, column by column, and the blank runs between its glyphs.
#include "vision/recognition/text_regions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace otter::recognition {

double LineReading::Ink::widestGap(double from, double to) const {
  const auto column = [&](double x) {
    return static_cast<long>(std::floor((x - originX) * scale));
  };
  const long first = std::max(0L, column(from));
  const long last = std::min(static_cast<long>(columns.size()) - 1, column(to));
  long widest = 0, run = 0;
  for (long c = first; c <= last; ++c) {
    run = columns[static_cast<std::size_t>(c)].inked() ? 0 : run + 1;
    widest = std::max(widest, run);
  }
  return static_cast<double>(widest) / scale;
}

LineReading::Ink inkOf(const LineImage& line) {
  // Half-way between the paper and the ink.
  constexpr int kInkLevel = 128;
  LineReading::Ink ink;
  ink.originX = line.originX;
  ink.originY = line.originY;
  ink.scale = line.scale;
  ink.columns.assign(static_cast<std::size_t>(line.image.width), {});
  for (int y = 0; y < line.image.height; ++y) {
    const std::uint8_t* row =
        line.image.pixels.data() + static_cast<std::size_t>(y) * line.image.width;
    for (int x = 0; x < line.image.width; ++x) {
      if (row[x] >= kInkLevel) continue;
      LineReading::Ink::Column& column = ink.columns[static_cast<std::size_t>(x)];
      if (column.top < 0) column.top = static_cast<std::int16_t>(y);
      column.bottom = static_cast<std::int16_t>(y);
    }
  }
  return ink;
}

}  // namespace otter::recognition
