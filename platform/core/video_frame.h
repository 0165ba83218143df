// A captured picture on its way to the encoders: NV12 (8-bit, 4:2:0, luma plane followed by an
// interleaved Cb/Cr plane), BT.709 matrix, video range.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace otter::platform {

class Nv12Picture {
 public:
  // Sizes in pixels (the encoders take even ones); rows are padded to a multiple of 64 bytes.
  Nv12Picture(int width, int height)
      : width_(std::max(width, 0)),
        height_(std::max(height, 0)),
        stride_((static_cast<std::ptrdiff_t>(width_) + 63) / 64 * 64),
        bytes_(allocate(static_cast<std::size_t>(stride_) *
                        static_cast<std::size_t>(height_ + (height_ + 1) / 2))) {}

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes from one row to the next, in both planes.
  std::ptrdiff_t lumaStride() const { return stride_; }
  std::ptrdiff_t chromaStride() const { return stride_; }
  // height rows of width luma samples.
  std::uint8_t* luma() { return bytes_.get(); }
  const std::uint8_t* luma() const { return bytes_.get(); }
  // (height + 1) / 2 rows of (width + 1) / 2 Cb, Cr pairs.
  std::uint8_t* chroma() { return bytes_.get() + stride_ * height_; }
  const std::uint8_t* chroma() const { return bytes_.get() + stride_ * height_; }

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  static std::unique_ptr<std::uint8_t[], Free> allocate(std::size_t size) {
    const std::size_t rounded = (size + 63) / 64 * 64;
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(64, rounded == 0 ? 64 : rounded));
    if (!bytes) throw std::bad_alloc();
    return std::unique_ptr<std::uint8_t[], Free>(bytes);
  }

  int width_;
  int height_;
  std::ptrdiff_t stride_;
  std::unique_ptr<std::uint8_t[], Free> bytes_;
};

// Several consumers (the file writer, the live encoder) may hold the same picture; it is not
// changed once it is shared.
struct VideoFrame {
  std::shared_ptr<const Nv12Picture> picture;
  // Presentation time: nanoseconds on the host clock (CLOCK_MONOTONIC).
  std::int64_t presentationTime = 0;
};

}  // namespace otter::platform
