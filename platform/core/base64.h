// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks), for data URLs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace otter::platform {

std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace otter::platform
