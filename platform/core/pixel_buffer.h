// A picture in memory: 8-bit BGRA, rows of bytesPerRow bytes, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace otter::platform {

struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t bytesPerRow = 0;
};

class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(int width, int height)
      : width_(width),
        height_(height),
        bytesPerRow_(static_cast<std::ptrdiff_t>(width) * 4),
        bytes_(static_cast<std::size_t>(bytesPerRow_) * static_cast<std::size_t>(height)) {}

  int width() const { return width_; }
  int height() const { return height_; }
  std::ptrdiff_t bytesPerRow() const { return bytesPerRow_; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* row(int y) { return bytes_.data() + y * bytesPerRow_; }
  PixelView view() const { return {bytes_.data(), width_, height_, bytesPerRow_}; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::ptrdiff_t bytesPerRow_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace otter::platform
