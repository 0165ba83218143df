// Writing a whole buffer to a descriptor (a pipe the parent reads).
#pragma once

#include <cstdint>
#include <span>

namespace otter::platform {

// Writes every byte, retrying writes the kernel interrupted or cut short. False at the first
// other failure (the reader has gone, the descriptor is not open), which may leave part of the
// bytes written. An empty buffer succeeds at once.
bool writeAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace otter::platform
