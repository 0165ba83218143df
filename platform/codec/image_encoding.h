// Still pictures encoded for the parent: JPEG thumbnails and PNG icons.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/rgba_picture.h"
#include "platform/core/video_frame.h"

namespace otter::platform {

// JPEG (TurboJPEG, 4:2:0, `quality` 1..100) of the picture's colour (alpha dropped); nothing on
// failure, a quality outside 1..100 and a picture without pixels included.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const RgbaPicture& picture, int quality);
// JPEG (TurboJPEG, `quality` 1..100) of an NV12 picture scaled to `width` x `height` (libswscale,
// either way); nothing on failure, a picture without pixels or a size under 1 included.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const Nv12Picture& picture, int width,
                                                    int height, int quality);
// PNG (libpng, 8-bit RGBA, alpha kept); nothing on failure, a picture without pixels included.
std::optional<std::vector<std::uint8_t>> encodePng(const RgbaPicture& picture);

}  // namespace otter::platform
