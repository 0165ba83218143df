#include "vision/scene_fingerprint.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace otter::vision {

std::vector<std::uint8_t> fingerprint(const platform::PixelView& frame) {
  if (frame.data == nullptr || frame.width <= 0 || frame.height <= 0) return {};
  const std::int64_t w = frame.width;
  const std::int64_t h = frame.height;
  std::vector<std::uint8_t> cells(kFingerprintColumns * kFingerprintRows, 0);
  for (int gy = 0; gy < kFingerprintRows; ++gy) {
    std::array<std::int64_t, 4> ys{};
    for (int k = 0; k < 4; ++k) ys[k] = std::min((gy * h + k * h / 4) / kFingerprintRows, h - 1);
    for (int gx = 0; gx < kFingerprintColumns; ++gx) {
      std::array<std::int64_t, 4> xs{};
      for (int q = 0; q < 4; ++q)
        xs[q] = std::min((gx * w + q * w / 4) / kFingerprintColumns, w - 1);
      unsigned sum = 0;
      for (const auto y : ys) {
        const std::uint8_t* row = frame.data + y * frame.bytesPerRow;
        for (const auto x : xs) {
          const std::uint8_t* p = row + x * 4;
          sum += (p[0] + 2u * p[1] + p[2]) / 4;
        }
      }
      cells[gy * kFingerprintColumns + gx] = static_cast<std::uint8_t>(sum / 16);
    }
  }
  return cells;
}

bool sameScene(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(int(a[i]) - int(b[i])) > 6) return false;
  return true;
}

}  // namespace otter::vision
