// Still pictures from files and from bytes, as BGRA.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/core/pixel_buffer.h"

namespace otter::platform {

// Nothing when the file is missing, unreadable or not a picture in a known format.
std::optional<PixelBuffer> decodeImageFile(const std::string& path);
// Nothing when the bytes are not a complete picture in a known format.
std::optional<PixelBuffer> decodeImageData(std::span<const std::uint8_t> bytes);

}  // namespace otter::platform
