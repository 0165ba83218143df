#include "platform/screen/nv12_conversion.h"

namespace otter::platform {

namespace {

// BT.709 coefficients for 8-bit video range, scaled by 65536.
constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
constexpr int kUR = -6596, kUG = -22189, kUB = 28784;
constexpr int kVR = 28784, kVG = -26145, kVB = -2639;

// Plain loops over one pixel order each, so that the compiler vectorises them.
template <int R, int G, int B>
[[gnu::always_inline]] inline void convertRows(const std::uint8_t* source,
                                               std::ptrdiff_t sourceStride, int width, int height,
                                               std::uint8_t* luma, std::ptrdiff_t lumaStride,
                                               std::uint8_t* chroma, std::ptrdiff_t chromaStride) {
  const int pairs = width / 2;
  for (int row = 0; row < height; row += 2) {
    const std::uint8_t* top = source + row * sourceStride;
    const std::uint8_t* bottom = row + 1 < height ? top + sourceStride : top;
    std::uint8_t* lumaTop = luma + row * lumaStride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = top + 4 * x;
      lumaTop[x] =
          static_cast<std::uint8_t>(((kYR * p[R] + kYG * p[G] + kYB * p[B] + 32768) >> 16) + 16);
    }
    if (row + 1 < height) {
      std::uint8_t* lumaBottom = lumaTop + lumaStride;
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = bottom + 4 * x;
        lumaBottom[x] =
            static_cast<std::uint8_t>(((kYR * p[R] + kYG * p[G] + kYB * p[B] + 32768) >> 16) + 16);
      }
    }
    std::uint8_t* out = chroma + (row / 2) * chromaStride;
    for (int x = 0; x < pairs; ++x) {
      const std::uint8_t* p = top + 8 * x;
      const std::uint8_t* q = bottom + 8 * x;
      const int r = p[R] + p[R + 4] + q[R] + q[R + 4];
      const int g = p[G] + p[G + 4] + q[G] + q[G + 4];
      const int b = p[B] + p[B + 4] + q[B] + q[B + 4];
      // The sums are four samples: two more bits to drop.
      out[2 * x] =
          static_cast<std::uint8_t>(((kUR * r + kUG * g + kUB * b + (1 << 17)) >> 18) + 128);
      out[2 * x + 1] =
          static_cast<std::uint8_t>(((kVR * r + kVG * g + kVB * b + (1 << 17)) >> 18) + 128);
    }
    if (width % 2) {
      const std::uint8_t* p = top + 4 * (width - 1);
      const std::uint8_t* q = bottom + 4 * (width - 1);
      const int r = 2 * (p[R] + q[R]), g = 2 * (p[G] + q[G]), b = 2 * (p[B] + q[B]);
      out[2 * pairs] =
          static_cast<std::uint8_t>(((kUR * r + kUG * g + kUB * b + (1 << 17)) >> 18) + 128);
      out[2 * pairs + 1] =
          static_cast<std::uint8_t>(((kVR * r + kVG * g + kVB * b + (1 << 17)) >> 18) + 128);
    }
  }
}

// Each order is built twice, for AVX2 and for any x86-64 (or the plain build elsewhere); the
// loader picks the one the processor runs. AVX2 converts a 1080p frame in about 1.4 ms, SSE2 in
// 2.4 ms.
// Sanitizer builds keep one version: the clone resolver runs while the program is being loaded,
// before ThreadSanitizer is ready for it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define OTTER_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define OTTER_CLONES
#endif

OTTER_CLONES void convertBgrx(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width,
                              int height, std::uint8_t* luma, std::ptrdiff_t lumaStride,
                              std::uint8_t* chroma, std::ptrdiff_t chromaStride) {
  convertRows<2, 1, 0>(source, sourceStride, width, height, luma, lumaStride, chroma, chromaStride);
}

OTTER_CLONES void convertRgbx(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width,
                              int height, std::uint8_t* luma, std::ptrdiff_t lumaStride,
                              std::uint8_t* chroma, std::ptrdiff_t chromaStride) {
  convertRows<0, 1, 2>(source, sourceStride, width, height, luma, lumaStride, chroma, chromaStride);
}

}  // namespace

void convertToNv12(const std::uint8_t* source, std::ptrdiff_t sourceStride, ScreenPixelOrder order,
                   int width, int height, std::uint8_t* luma, std::ptrdiff_t lumaStride,
                   std::uint8_t* chroma, std::ptrdiff_t chromaStride) {
  if (order == ScreenPixelOrder::bgrx) {
    convertBgrx(source, sourceStride, width, height, luma, lumaStride, chroma, chromaStride);
  } else {
    convertRgbx(source, sourceStride, width, height, luma, lumaStride, chroma, chromaStride);
  }
}

}  // namespace otter::platform
