#include "platform/text/picture_header.h"

#include <cstring>

namespace otter::platform {

namespace {

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 8 | std::uint32_t{b[at + 1]};
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return be16(b, at) << 16 | be16(b, at + 2);
}

std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{be32(b, at)} << 32 | be32(b, at + 4);
}

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// GIF data sub-blocks from `at`: a length byte and that many bytes, until a length of 0. The
// offset just past the terminator; nothing when the bytes end first.
std::optional<std::size_t> skipSubBlocks(std::span<const std::uint8_t> b, std::size_t at) {
  while (at < b.size()) {
    const std::size_t length = b[at];
    ++at;
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

// The colour table that follows a GIF screen or image descriptor whose flags are `flags`.
std::size_t colorTableBytes(std::uint8_t flags) {
  return (flags & 0x80) ? std::size_t{3} << ((flags & 0x07) + 1) : 0;
}

// The SIZ segment that opens a codestream at `at` (after the SOC marker).
std::optional<Jpeg2000Size> sizSegment(std::span<const std::uint8_t> b, std::size_t at) {
  static constexpr std::uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
  if (at > b.size() || b.size() - at < 42 || !startsWith(b.subspan(at), kStart))
    return std::nullopt;
  const std::int64_t xsiz = be32(b, at + 8);
  const std::int64_t ysiz = be32(b, at + 12);
  const std::int64_t xosiz = be32(b, at + 16);
  const std::int64_t yosiz = be32(b, at + 20);
  const int components = static_cast<int>(be16(b, at + 40));
  if (xosiz >= xsiz || yosiz >= ysiz) return std::nullopt;
  return Jpeg2000Size{{xsiz - xosiz, ysiz - yosiz}, components};
}

}  // namespace

std::optional<DeclaredSize> bmpDeclaredSize(std::span<const std::uint8_t> bytes) {
  // 14 bytes of file header, then the info header: its size, width, height.
  if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  const auto width = static_cast<std::int32_t>(le32(bytes, 18));
  const auto height = static_cast<std::int32_t>(le32(bytes, 22));
  const std::int64_t rows = height < 0 ? -std::int64_t{height} : std::int64_t{height};
  return DeclaredSize{width, rows};
}

std::optional<GifLayout> gifLayout(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kGif87[] = {'G', 'I', 'F', '8', '7', 'a'};
  static constexpr std::uint8_t kGif89[] = {'G', 'I', 'F', '8', '9', 'a'};
  if (bytes.size() < 13 || !(startsWith(bytes, kGif87) || startsWith(bytes, kGif89)))
    return std::nullopt;
  GifLayout layout;
  layout.screen = {le16(bytes, 6), le16(bytes, 8)};
  std::size_t at = 13 + colorTableBytes(bytes[10]);
  while (at < bytes.size()) {
    switch (bytes[at]) {
      case 0x21: {  // extension: introducer, label, sub-blocks
        const auto next = skipSubBlocks(bytes, at + 2);
        if (!next) return std::nullopt;
        at = *next;
        break;
      }
      case 0x2C: {  // image: descriptor, colour table, LZW code size, sub-blocks
        if (bytes.size() - at < 10) return std::nullopt;
        layout.firstImage = {le16(bytes, at + 5), le16(bytes, at + 7)};
        const auto next = skipSubBlocks(bytes, at + 10 + colorTableBytes(bytes[at + 9]) + 1);
        if (!next) return std::nullopt;
        layout.firstImageEnd = *next;
        return layout;
      }
      default:  // the trailer before any image, or no GIF block at all
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Jpeg2000Size> jpeg2000DeclaredSize(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignatureBox[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                   0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  if (!startsWith(bytes, kSignatureBox)) return sizSegment(bytes, 0);
  // A JP2 file: boxes of a 4-byte length (1: an 8-byte length follows the type; 0: to the end)
  // and a 4-byte type, up to the contiguous codestream box 'jp2c'.
  constexpr std::uint32_t kCodestreamBox = 0x6A703263;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    std::uint64_t length = be32(bytes, at);
    const std::uint32_t type = be32(bytes, at + 4);
    std::size_t header = 8;
    if (length == 1) {
      if (bytes.size() - at < 16) return std::nullopt;
      length = be64(bytes, at + 8);
      header = 16;
    } else if (length == 0) {
      length = bytes.size() - at;
    }
    if (length < header) return std::nullopt;
    if (type == kCodestreamBox) return sizSegment(bytes, at + header);
    if (length > bytes.size() - at) return std::nullopt;
    at += static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

std::optional<DeclaredSize> spixDeclaredSize(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSpix[] = {'s', 'p', 'i', 'x'};
  if (bytes.size() < 12 || !startsWith(bytes, kSpix)) return std::nullopt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::memcpy(&width, bytes.data() + 4, sizeof width);
  std::memcpy(&height, bytes.data() + 8, sizeof height);
  // Leptonica reads the words as signed.
  return DeclaredSize{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

}  // namespace otter::platform
