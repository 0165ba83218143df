// A small picture in memory: 8-bit RGBA, straight (not premultiplied) alpha, rows of width * 4
// bytes, top row first. Window thumbnails and application icons travel in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace otter::platform {

struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  RgbaPicture() = default;
  RgbaPicture(int w, int h)
      : width(w),
        height(h),
        pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0) {}

  std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * width * 4;
  }
};

}  // namespace otter::platform
