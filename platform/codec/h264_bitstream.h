// H.264 byte-stream helpers for handing an encoder's output to a decoder that takes the MPEG-4
// form: NAL units behind 4-byte lengths, described by an AVCDecoderConfigurationRecord (avcC).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace otter::platform {

// The NAL units of an Annex B byte stream (start codes 00 00 01 or 00 00 00 01), each behind its
// length as 4 bytes, big-endian. Bytes before the first start code and the zero bytes that pad a
// unit before the next start code are not part of any unit.
std::vector<std::uint8_t> lengthPrefixedNalUnits(std::span<const std::uint8_t> annexB);

// The AVCDecoderConfigurationRecord for the first sequence and picture parameter sets found in an
// Annex B byte stream, with 4-byte lengths; for the High profiles also the chroma format and bit
// depths read from the sequence parameter set. Nothing without both sets or when the sequence
// parameter set cannot be read.
std::optional<std::vector<std::uint8_t>> avcDecoderConfiguration(
    std::span<const std::uint8_t> annexB);

}  // namespace otter::platform
