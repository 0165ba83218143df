// The largest picture otterlens decodes, still or a video frame. A few hundred bytes of PNG or
// JPEG can declare 30000 x 30000 pixels, and decoding that takes gigabytes before anything can
// look at it: a picture whose header declares more is refused before it is decoded, as one that
// cannot be read. The numbers are well above any real screen: 16384 is more than twice the width
// of an 8K screen (7680 x 4320), and 100 megapixels hold three whole 8K screens (99.5 MP). At the
// limit the BGRA copy alone is 400 MB.
#pragma once

#include <cstdint>

namespace otter::platform {

inline constexpr std::int64_t kMaxPictureSide = 16384;
inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;

// True for a size otterlens decodes: both sides at least 1 and at most kMaxPictureSide, and at
// most kMaxPicturePixels in all.
constexpr bool pictureSizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels;
}

}  // namespace otter::platform
