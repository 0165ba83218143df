#include "platform/codec/h264_bitstream.h"

#include <cstddef>

namespace otter::platform {

namespace {

constexpr std::uint8_t kSequenceParameterSet = 7;
constexpr std::uint8_t kPictureParameterSet = 8;

// Calls `unit` with each NAL unit of an Annex B stream, without its start code and padding.
template <typename F>
void forEachNalUnit(std::span<const std::uint8_t> data, F&& unit) {
  const std::size_t n = data.size();
  // Finds the next 00 00 01 at or after `from`; n when there is none.
  const auto nextStartCode = [&](std::size_t from) {
    for (std::size_t i = from; i + 2 < n; ++i) {
      if (data[i + 2] > 1) {
        i += 2;  // none of the next three positions can start a code
        continue;
      }
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    }
    return n;
  };
  std::size_t code = nextStartCode(0);
  while (code < n) {
    const std::size_t begin = code + 3;
    const std::size_t next = nextStartCode(begin);
    std::size_t end = next;
    while (end > begin && data[end - 1] == 0) --end;  // trailing zeros and a 4-byte code's 00
    if (end > begin) unit(data.subspan(begin, end - begin));
    code = next;
  }
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads the bits of a NAL unit's payload, emulation prevention bytes (00 00 03) removed.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> unit) {
    rbsp_.reserve(unit.size());
    int zeros = 0;
    for (std::uint8_t byte : unit) {
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      rbsp_.push_back(byte);
    }
  }

  std::optional<std::uint32_t> bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (position_ >= rbsp_.size() * 8) return std::nullopt;
      const int bit = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1;
      value = (value << 1) | static_cast<std::uint32_t>(bit);
      ++position_;
    }
    return value;
  }

  // Exp-Golomb, unsigned.
  std::optional<std::uint32_t> ue() {
    int leadingZeros = 0;
    for (;;) {
      const auto bit = bits(1);
      if (!bit) return std::nullopt;
      if (*bit == 1) break;
      if (++leadingZeros > 31) return std::nullopt;
    }
    const auto rest = bits(leadingZeros);
    if (!rest) return std::nullopt;
    return ((std::uint32_t{1} << leadingZeros) - 1) + *rest;
  }

 private:
  std::vector<std::uint8_t> rbsp_;
  std::size_t position_ = 0;
};

bool isHighProfile(std::uint8_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

struct ChromaFormat {
  std::uint32_t chromaFormat = 1;
  std::uint32_t lumaDepthMinus8 = 0;
  std::uint32_t chromaDepthMinus8 = 0;
};

std::optional<ChromaFormat> readChromaFormat(std::span<const std::uint8_t> sps) {
  BitReader reader(sps);
  if (!reader.bits(8) || !reader.bits(24)) return std::nullopt;  // header, profile, flags, level
  if (!reader.ue()) return std::nullopt;                         // seq_parameter_set_id
  ChromaFormat format;
  const auto chroma = reader.ue();
  if (!chroma || *chroma > 3) return std::nullopt;
  format.chromaFormat = *chroma;
  if (*chroma == 3 && !reader.bits(1)) return std::nullopt;  // separate_colour_plane_flag
  const auto luma = reader.ue();
  const auto chromaDepth = reader.ue();
  if (!luma || !chromaDepth || *luma > 6 || *chromaDepth > 6) return std::nullopt;
  format.lumaDepthMinus8 = *luma;
  format.chromaDepthMinus8 = *chromaDepth;
  return format;
}

}  // namespace

std::vector<std::uint8_t> lengthPrefixedNalUnits(std::span<const std::uint8_t> annexB) {
  std::vector<std::uint8_t> out;
  out.reserve(annexB.size() + 16);
  forEachNalUnit(annexB, [&](std::span<const std::uint8_t> unit) {
    appendBigEndian(out, static_cast<std::uint32_t>(unit.size()), 4);
    out.insert(out.end(), unit.begin(), unit.end());
  });
  return out;
}

std::optional<std::vector<std::uint8_t>> avcDecoderConfiguration(
    std::span<const std::uint8_t> annexB) {
  std::span<const std::uint8_t> sps;
  std::span<const std::uint8_t> pps;
  forEachNalUnit(annexB, [&](std::span<const std::uint8_t> unit) {
    const std::uint8_t type = unit[0] & 0x1F;
    if (type == kSequenceParameterSet && sps.empty()) sps = unit;
    if (type == kPictureParameterSet && pps.empty()) pps = unit;
  });
  if (sps.size() < 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF)
    return std::nullopt;

  const std::uint8_t profile = sps[1];
  std::optional<ChromaFormat> format;
  if (isHighProfile(profile)) {
    format = readChromaFormat(sps);
    if (!format) return std::nullopt;
  }

  std::vector<std::uint8_t> record;
  record.reserve(11 + sps.size() + pps.size() + 4);
  record.push_back(1);  // configurationVersion
  record.push_back(profile);
  record.push_back(sps[2]);    // profile compatibility
  record.push_back(sps[3]);    // level
  record.push_back(0xFC | 3);  // reserved bits, lengthSizeMinusOne = 3
  record.push_back(0xE0 | 1);  // reserved bits, one sequence parameter set
  appendBigEndian(record, static_cast<std::uint32_t>(sps.size()), 2);
  record.insert(record.end(), sps.begin(), sps.end());
  record.push_back(1);  // one picture parameter set
  appendBigEndian(record, static_cast<std::uint32_t>(pps.size()), 2);
  record.insert(record.end(), pps.begin(), pps.end());
  if (format) {
    record.push_back(static_cast<std::uint8_t>(0xFC | format->chromaFormat));
    record.push_back(static_cast<std::uint8_t>(0xF8 | format->lumaDepthMinus8));
    record.push_back(static_cast<std::uint8_t>(0xF8 | format->chromaDepthMinus8));
    record.push_back(0);  // no sequence parameter set extensions
  }
  return record;
}

}  // namespace otter::platform
