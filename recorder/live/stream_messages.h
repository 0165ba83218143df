// The live stream's wire format: length-prefixed messages, a configuration message with the
// decoder configuration and one message per encoded frame.
//
//   length (4, big-endian, bytes that follow) | type (1: 0 configuration, 1 frame) | body
//   configuration body: compact JSON {"codec", "width", "height", "description"}
//   frame body: key flag (1) | timestamp (8, IEEE double, little-endian, seconds) | AVCC data
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace otter::recorder {

inline constexpr std::uint8_t kConfigurationMessage = 0;
inline constexpr std::uint8_t kFrameMessage = 1;

std::array<std::uint8_t, 4> bigEndian32(std::uint32_t value);

// "avc1." and bytes 1 to 3 of an AVCDecoderConfigurationRecord (profile, compatibility, level)
// in lower-case hexadecimal: the RFC 6381 codec string. Nothing for a record under 4 bytes.
std::optional<std::string> codecString(std::span<const std::uint8_t> avcC);

// The configuration message for a decoder configuration record; nothing for a record under
// 4 bytes, which no decoder could be configured with.
std::optional<std::vector<std::uint8_t>> configurationMessage(std::span<const std::uint8_t> avcC,
                                                              int width, int height);

// The message of one encoded frame, `timestamp` seconds after the stream's origin.
std::vector<std::uint8_t> frameMessage(bool key, double timestamp,
                                       std::span<const std::uint8_t> data);

// The live encoder's average bit rate for a capture of this size: 4 bits a pixel, at least
// 6 Mbit/s and at most 40 Mbit/s.
std::int64_t liveBitRate(std::int64_t width, std::int64_t height);

}  // namespace otter::recorder
