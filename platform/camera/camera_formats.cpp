#include "platform/camera/camera_formats.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace otter::platform::camera {

namespace {

// The value in min + k * step nearest to `target`, not above max.
int nearestStep(int min, int max, int step, int target) {
  if (max <= min) return min;
  step = std::max(step, 1);
  const int clamped = std::clamp(target, min, max);
  const int below = min + (clamped - min) / step * step;
  const int above = below + step;
  if (above > max || clamped - below <= above - clamped) return below;
  return above;
}

std::int64_t area(Size size) {
  return static_cast<std::int64_t>(size.width) * size.height;
}

// Smaller is closer to what we want.
auto sizeRank(Size size) {
  const std::int64_t areaDistance = std::llabs(area(size) - area(kPreferredSize));
  const double aspectDistance =
      size.height > 0 ? std::abs(static_cast<double>(size.width) / size.height -
                                 static_cast<double>(kPreferredSize.width) / kPreferredSize.height)
                      : INFINITY;
  return std::tuple(areaDistance, aspectDistance, -size.width);
}

auto formatRank(const ModeOffer& offer) {
  const bool smooth =
      offer.maxFramesPerSecond <= 0 || offer.maxFramesPerSecond >= kSmoothFramesPerSecond;
  return std::tuple(!smooth, static_cast<int>(offer.format));
}

}  // namespace

std::optional<PixelFormat> pixelFormatOf(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
      return PixelFormat::nv12;
    case V4L2_PIX_FMT_YUYV:
      return PixelFormat::yuyv;
    case V4L2_PIX_FMT_YUV420:
      return PixelFormat::i420;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:  // some drivers name their motion JPEG this way
      return PixelFormat::mjpeg;
    default:
      return std::nullopt;
  }
}

std::uint32_t fourccOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::nv12:
      return V4L2_PIX_FMT_NV12;
    case PixelFormat::yuyv:
      return V4L2_PIX_FMT_YUYV;
    case PixelFormat::i420:
      return V4L2_PIX_FMT_YUV420;
    case PixelFormat::mjpeg:
      return V4L2_PIX_FMT_MJPEG;
  }
  return 0;
}

Size nearestSizeInRange(const SizeRange& range, Size target) {
  return {nearestStep(range.minWidth, range.maxWidth, range.widthStep, target.width),
          nearestStep(range.minHeight, range.maxHeight, range.heightStep, target.height)};
}

std::optional<ModeOffer> chooseMode(std::span<const ModeOffer> offers) {
  std::optional<ModeOffer> best;
  for (const ModeOffer& offer : offers) {
    if (offer.size.width <= 0 || offer.size.height <= 0) continue;
    if (!best || std::tuple(sizeRank(offer.size), formatRank(offer)) <
                     std::tuple(sizeRank(best->size), formatRank(*best))) {
      best = offer;
    }
  }
  return best;
}

}  // namespace otter::platform::camera
