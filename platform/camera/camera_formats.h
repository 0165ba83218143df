// Choosing what a camera is asked for: the picture size and the pixel format among those it
// offers. Pure functions, so the rule can be checked without a camera.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace otter::platform::camera {

// The formats a camera frame can be turned into NV12 from, cheapest first.
enum class PixelFormat { nv12, yuyv, i420, mjpeg };

// The format of a V4L2 fourcc; nothing for one we cannot convert.
std::optional<PixelFormat> pixelFormatOf(std::uint32_t fourcc);
std::uint32_t fourccOf(PixelFormat format);

struct Size {
  int width = 0;
  int height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

inline constexpr Size kPreferredSize{1280, 720};

// The sizes a stepwise or continuous frame size entry allows: every min + k * step up to max
// in each dimension (a discrete size has min == max).
struct SizeRange {
  int minWidth = 0;
  int maxWidth = 0;
  int widthStep = 1;
  int minHeight = 0;
  int maxHeight = 0;
  int heightStep = 1;
};

// The size in `range` closest to `target` in each dimension on its own.
Size nearestSizeInRange(const SizeRange& range, Size target = kPreferredSize);

// One size a camera offers in one format, and the highest frame rate it gives there (0 when
// the camera does not say).
struct ModeOffer {
  PixelFormat format = PixelFormat::nv12;
  Size size;
  double maxFramesPerSecond = 0;

  friend bool operator==(const ModeOffer&, const ModeOffer&) = default;
};

// Frame rates from this up count as smooth when formats are compared.
inline constexpr double kSmoothFramesPerSecond = 25;

// The mode to ask for. The size first, over every format: the one whose area is closest to
// 1280 x 720's (so 1280 x 720 itself when offered), then the one whose aspect ratio is closest
// to 16:9, then the wider one. Then, among the formats at that size, those that reach
// kSmoothFramesPerSecond (or do not say) before those that do not, and then the cheapest to
// convert: NV12, YUYV, I420, MJPEG. Nothing when there is no offer.
std::optional<ModeOffer> chooseMode(std::span<const ModeOffer> offers);

}  // namespace otter::platform::camera
