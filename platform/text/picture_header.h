// Declared sizes read from the headers of the picture formats whose size Leptonica cannot read
// without decoding the picture (BMP and GIF: its pixReadHeaderMem decodes them whole), or reads
// from elsewhere than the decoder takes it (JPEG 2000: the decoder takes the codestream's size,
// Leptonica's header reader the file box's), and of its own serialised format. Each reads a few
// bytes at fixed places, and walks blocks without decoding any. See image_decoder_leptonica.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace otter::platform {

struct DeclaredSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const DeclaredSize&) const = default;
};

// BMP: the info header's width and height (a negative height is a top-down picture).
std::optional<DeclaredSize> bmpDeclaredSize(std::span<const std::uint8_t> bytes);

// GIF: the logical screen, the first image's size, and where that image's data ends. Leptonica
// decodes every image of a GIF (giflib's DGifSlurp) and keeps the first, so many images, each
// within the limit, still add up to any amount of memory; the decoder is handed the bytes up to
// `firstImageEnd` and a trailer instead. Nothing when the bytes end before the first image does
// or hold a block that is not part of a GIF.
struct GifLayout {
  DeclaredSize screen;
  DeclaredSize firstImage;
  std::size_t firstImageEnd = 0;
};
std::optional<GifLayout> gifLayout(std::span<const std::uint8_t> bytes);

// JPEG 2000, a JP2 file or a bare codestream: the image area of the codestream's SIZ segment and
// its number of components. The decoder (OpenJPEG) holds every component at four bytes a sample.
struct Jpeg2000Size {
  DeclaredSize size;
  int components = 0;
};
std::optional<Jpeg2000Size> jpeg2000DeclaredSize(std::span<const std::uint8_t> bytes);

// Leptonica's serialised pix ("spix"): width and height words as this machine stores them.
std::optional<DeclaredSize> spixDeclaredSize(std::span<const std::uint8_t> bytes);

}  // namespace otter::platform
