// Still pictures encoded for the parent: JPEG thumbnails and PNG icons.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/rgba_picture.h"

namespace otter::platform {

// JPEG (TurboJPEG, 4:2:0, `quality` 1..100) of the picture's colour (alpha dropped); nothing on
// failure, a quality outside 1..100 and a picture without pixels included.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const RgbaPicture& picture, int quality);
// PNG (libpng, 8-bit RGBA, alpha kept); nothing on failure, a picture without pixels included.
std::optional<std::vector<std::uint8_t>> encodePng(const RgbaPicture& picture);

}  // namespace otter::platform
