// Small pictures made byte by byte, for the tests of the picture size limit: each format's header
// can declare any size, with as much or as little pixel data behind it as a test wants. Every
// picture is a grey checkerboard of 8-pixel squares (GIF: four colours), so a decoder that reads
// the whole picture gets a real one. PNG needs zlib.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace otter::testing {

inline std::uint8_t checker(std::uint32_t x, std::uint32_t y) {
  return ((x / 8 + y / 8) % 2) ? 0xE0 : 0x20;
}

inline void putBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void putLe16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void putLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  putLe16(out, value & 0xFFFF);
  putLe16(out, value >> 16);
}

inline void pngChunk(std::vector<std::uint8_t>& out, const char* type,
                     const std::vector<std::uint8_t>& data) {
  putBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  putBe32(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit grey PNG that declares width x height and holds `rows` rows of pixels (a complete,
// valid picture when rows == height; fewer make a short but well-formed zlib stream).
inline std::vector<std::uint8_t> greyPng(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t rows) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  putBe32(header, width);
  putBe32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8 bits, grey, deflate, no filter, no interlace
  pngChunk(out, "IHDR", header);

  z_stream zs{};
  if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit");
  std::vector<std::uint8_t> compressed;
  std::vector<std::uint8_t> row(1 + static_cast<std::size_t>(width));
  std::vector<std::uint8_t> buffer(1 << 16);
  const auto pump = [&](int flush) {
    do {
      zs.next_out = buffer.data();
      zs.avail_out = static_cast<uInt>(buffer.size());
      deflate(&zs, flush);
      compressed.insert(compressed.end(), buffer.data(),
                        buffer.data() + buffer.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  for (std::uint32_t y = 0; y < rows; ++y) {
    row[0] = 0;  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) row[1 + x] = checker(x, y);
    zs.next_in = row.data();
    zs.avail_in = static_cast<uInt>(row.size());
    pump(Z_NO_FLUSH);
  }
  pump(Z_FINISH);
  deflateEnd(&zs);
  pngChunk(out, "IDAT", compressed);
  pngChunk(out, "IEND", {});
  return out;
}

inline std::vector<std::uint8_t> greyPng(std::uint32_t width, std::uint32_t height) {
  return greyPng(width, height, height);
}

// LZW data for `pixels` pixels of a GIF image with a minimum code size of 2, sub-blocks and all.
// A clear code before every two pixels keeps every code 3 bits wide: no compression, and no
// question of when a decoder widens its codes.
inline std::vector<std::uint8_t> gifImageData(std::uint32_t width, std::uint64_t pixels) {
  constexpr std::uint32_t kClear = 4, kEnd = 5;
  std::vector<std::uint8_t> packed;
  std::uint32_t bits = 0, held = 0;
  const auto put = [&](std::uint32_t code) {
    bits |= code << held;
    held += 3;
    while (held >= 8) {
      packed.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      held -= 8;
    }
  };
  for (std::uint64_t i = 0; i < pixels; ++i) {
    if (i % 2 == 0) put(kClear);
    const auto x = static_cast<std::uint32_t>(i % width), y = static_cast<std::uint32_t>(i / width);
    put(checker(x, y) == 0x20 ? 0 : 1);
  }
  put(kEnd);
  if (held > 0) packed.push_back(static_cast<std::uint8_t>(bits));
  std::vector<std::uint8_t> out = {2};  // minimum code size
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, packed.size() - at);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
               packed.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  out.push_back(0);
  return out;
}

// A GIF's header: logical screen of width x height with a four-colour table.
inline std::vector<std::uint8_t> gifHeader(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  putLe16(out, width);
  putLe16(out, height);
  out.insert(out.end(), {0x81, 0, 0});  // global table of 4 colours
  out.insert(out.end(), {0x20, 0x20, 0x20, 0xE0, 0xE0, 0xE0, 0, 0, 0, 0xFF, 0xFF, 0xFF});
  return out;
}

// One image of width x height at the screen's corner, with `pixels` pixels of data.
inline void addGifImage(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height,
                        std::uint64_t pixels) {
  out.push_back(0x2C);
  putLe16(out, 0);
  putLe16(out, 0);
  putLe16(out, width);
  putLe16(out, height);
  out.push_back(0);  // no local table, not interlaced
  const auto data = gifImageData(width, pixels);
  out.insert(out.end(), data.begin(), data.end());
}

// A complete one-image GIF.
inline std::vector<std::uint8_t> gif(std::uint32_t width, std::uint32_t height) {
  auto out = gifHeader(width, height);
  addGifImage(out, width, height, std::uint64_t{width} * height);
  out.push_back(0x3B);
  return out;
}

// An uncompressed 24-bit BMP; a negative height is stored top-down.
inline std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height) {
  const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> out = {'B', 'M'};
  putLe32(out, 54 + rowBytes * rows);
  putLe32(out, 0);
  putLe32(out, 54);  // pixel data offset
  putLe32(out, 40);  // BITMAPINFOHEADER
  putLe32(out, static_cast<std::uint32_t>(width));
  putLe32(out, static_cast<std::uint32_t>(height));
  putLe16(out, 1);   // planes
  putLe16(out, 24);  // bits per pixel
  putLe32(out, 0);   // uncompressed
  putLe32(out, rowBytes * rows);
  putLe32(out, 2835);
  putLe32(out, 2835);
  putLe32(out, 0);
  putLe32(out, 0);
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::int32_t x = 0; x < width; ++x)
      out.insert(out.end(), 3, checker(static_cast<std::uint32_t>(x), y));
    out.insert(out.end(), rowBytes - static_cast<std::uint32_t>(width) * 3, 0);
  }
  return out;
}

// A binary grey PNM (P5) that declares width x height and holds `rows` rows.
inline std::vector<std::uint8_t> pgm(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t rows) {
  const std::string header =
      "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < width; ++x) out.push_back(checker(x, y));
  return out;
}

}  // namespace otter::testing
