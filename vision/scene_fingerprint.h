// A 64 x 36 grey thumbnail that tells whether two video frames show the same picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/pixel_buffer.h"

namespace otter::vision {

inline constexpr int kFingerprintColumns = 64;
inline constexpr int kFingerprintRows = 36;

// Cell means, row by row; empty when the frame has no pixels.
std::vector<std::uint8_t> fingerprint(const platform::PixelView& frame);

// True when every cell differs by at most 6; false when either is empty or the sizes differ.
bool sameScene(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace otter::vision
