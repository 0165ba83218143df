// Converting 32-bit screen pixels to NV12 at the same size, without scaling.
#pragma once

#include <cstddef>
#include <cstdint>

namespace otter::platform {

// Byte order of a 32-bit screen pixel in memory.
enum class ScreenPixelOrder {
  bgrx,  // blue first (little-endian X servers with the usual masks)
  rgbx,  // red first
};

// BT.709 matrix, video range; chroma is the mean of each 2 x 2 block (centre-sited), so odd
// sizes take the last row or column once. Rows of `source` are `sourceStride` bytes apart.
void convertToNv12(const std::uint8_t* source, std::ptrdiff_t sourceStride, ScreenPixelOrder order,
                   int width, int height, std::uint8_t* luma, std::ptrdiff_t lumaStride,
                   std::uint8_t* chroma, std::ptrdiff_t chromaStride);

}  // namespace otter::platform
