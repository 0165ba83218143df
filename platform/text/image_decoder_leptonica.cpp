#include "platform/text/image_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <leptonica/allheaders.h>

#include "platform/core/picture_limits.h"
#include "platform/text/picture_header.h"

namespace otter::platform {

namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

void silenceLeptonica() {
  static const bool done = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)done;
}

// libpng reports a damaged file on standard error from inside Leptonica, out of reach of
// Leptonica's own message switch. The program never writes there, so point descriptor 2 at
// /dev/null while a picture is decoded.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

std::optional<PixelBuffer> toBgra(PixPtr pix) {
  if (!pix) return std::nullopt;
  // Every format's size is checked before it is decoded; this holds for a decoder that made a
  // larger picture than its header said all the same: no 32-bit copy and no BGRA buffer beyond
  // the limit.
  if (!pictureSizeAllowed(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return std::nullopt;
  if (pixGetDepth(pix.get()) != 32 || pixGetColormap(pix.get()) != nullptr) {
    PIX* cleared = pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC);
    PixPtr base(cleared ? cleared : pixClone(pix.get()));
    pix.reset(pixConvertTo32(base.get()));
    if (!pix) return std::nullopt;
  }
  const l_int32 width = pixGetWidth(pix.get());
  const l_int32 height = pixGetHeight(pix.get());
  if (width <= 0 || height <= 0) return std::nullopt;
  const bool hasAlpha = pixGetSpp(pix.get()) == 4;
  const l_uint32* words = pixGetData(pix.get());
  const l_int32 wordsPerLine = pixGetWpl(pix.get());
  if (words == nullptr) return std::nullopt;

  std::optional<PixelBuffer> converted;
  try {
    converted.emplace(width, height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // too large to hold: treated like a picture that does not decode
  }
  PixelBuffer& out = *converted;
  for (l_int32 y = 0; y < height; ++y) {
    const l_uint32* line = words + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
    std::uint8_t* dst = out.row(y);
    for (l_int32 x = 0; x < width; ++x) {
      // Leptonica keeps a pixel as one word: red in the top byte, then green, blue, alpha.
      const l_uint32 word = line[x];
      dst[0] = static_cast<std::uint8_t>(word >> L_BLUE_SHIFT);
      dst[1] = static_cast<std::uint8_t>(word >> L_GREEN_SHIFT);
      dst[2] = static_cast<std::uint8_t>(word >> L_RED_SHIFT);
      dst[3] = hasAlpha ? static_cast<std::uint8_t>(word >> L_ALPHA_SHIFT) : 0xFF;
      dst += 4;
    }
  }
  return converted;
}

// The formats whose header Leptonica reads without decoding the picture.
bool leptonicaReadsHeader(l_int32 format) {
  return format == IFF_PNG || format == IFF_JFIF_JPEG || format == IFF_PNM ||
         format == IFF_WEBP || L_FORMAT_IS_TIFF(format);
}

bool allowed(const std::optional<DeclaredSize>& size) {
  return size && pictureSizeAllowed(size->width, size->height);
}

// A picture in memory: the size its header declares is checked first, and only a picture within
// the limit (platform/core/picture_limits.h) is decoded.
std::optional<PixelBuffer> decodeBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12) return std::nullopt;  // too short to tell the format
  l_int32 format = IFF_UNKNOWN;
  findFileFormatBuffer(bytes.data(), &format);
  std::optional<DeclaredSize> size;
  switch (format) {
    case IFF_GIF: {
      // Only the first image is decoded: the rest are cut off (see gifLayout).
      const auto layout = gifLayout(bytes);
      if (!layout || !allowed(layout->screen) || !allowed(layout->firstImage))
        return std::nullopt;
      std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + layout->firstImageEnd);
      first.push_back(0x3B);  // the trailer
      return toBgra(PixPtr(pixReadMemGif(first.data(), first.size())));
    }
    case IFF_BMP:
      size = bmpDeclaredSize(bytes);
      break;
    case IFF_JP2: {
      // The decoder holds every component: pictures have at most four (grey, alpha, colour).
      const auto declared = jpeg2000DeclaredSize(bytes);
      if (declared && declared->components >= 1 && declared->components <= 4)
        size = declared->size;
      break;
    }
    case IFF_SPIX:
      size = spixDeclaredSize(bytes);
      break;
    default:
      if (leptonicaReadsHeader(format)) {
        l_int32 found = 0, w = 0, h = 0, bps = 0, spp = 0, colormap = 0;
        if (pixReadHeaderMem(bytes.data(), bytes.size(), &found, &w, &h, &bps, &spp,
                             &colormap) == 0)
          size = DeclaredSize{w, h};
      }
      break;  // any other format is not decoded
  }
  if (!allowed(size)) return std::nullopt;
  return toBgra(PixPtr(pixReadMem(bytes.data(), bytes.size())));
}

// The declared size of a picture in an open file, for the formats whose header Leptonica reads
// from a stream (PNG, JPEG, PNM, TIFF); nothing for any other format.
std::optional<DeclaredSize> streamDeclaredSize(FILE* file, l_int32 format) {
  l_int32 w = 0, h = 0, bps = 0, spp = 0, depth = 0, kind = 0, colormap = 0, ycck = 0, cmyk = 0;
  l_int32 resolution = 0, tiffFormat = 0;
  l_ok failed = 1;
  if (format == IFF_PNG) {
    failed = freadHeaderPng(file, &w, &h, &bps, &spp, &colormap);
  } else if (format == IFF_JFIF_JPEG) {
    failed = freadHeaderJpeg(file, &w, &h, &spp, &ycck, &cmyk);
  } else if (format == IFF_PNM) {
    failed = freadHeaderPnm(file, &w, &h, &depth, &kind, &bps, &spp);
  } else if (L_FORMAT_IS_TIFF(format)) {
    // Page 0, the one pixReadStream decodes.
    failed = freadHeaderTiff(file, 0, &w, &h, &bps, &spp, &resolution, &colormap, &tiffFormat);
  }
  if (failed) return std::nullopt;
  return DeclaredSize{w, h};
}

// The whole file; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> readWhole(FILE* file, std::size_t size) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::rewind(file);
  if (std::fread(bytes.data(), 1, size, file) != size) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<PixelBuffer> decodeImageFile(const std::string& path) {
  silenceLeptonica();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
    return std::nullopt;
  const QuietStderr quiet;
  // One open file for the size check and the decoding, so the two read the same picture.
  const FilePtr file(std::fopen(path.c_str(), "rbe"));
  if (!file) return std::nullopt;
  struct stat opened {};
  if (::fstat(::fileno(file.get()), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormatStream(file.get(), &format) != 0) return std::nullopt;
  if (format == IFF_BMP || format == IFF_GIF || format == IFF_JP2 || format == IFF_WEBP ||
      format == IFF_SPIX) {
    // Their sizes are read from bytes in memory. Leptonica reads BMP, WebP and spix files whole
    // itself; GIF and JPEG 2000 files are compressed.
    const auto bytes = readWhole(file.get(), static_cast<std::size_t>(opened.st_size));
    if (!bytes) return std::nullopt;
    return decodeBytes(*bytes);
  }
  if (!allowed(streamDeclaredSize(file.get(), format))) return std::nullopt;
  std::rewind(file.get());
  return toBgra(PixPtr(pixReadStream(file.get(), 0)));
}

std::optional<PixelBuffer> decodeImageData(std::span<const std::uint8_t> bytes) {
  silenceLeptonica();
  if (bytes.empty()) return std::nullopt;
  const QuietStderr quiet;
  return decodeBytes(bytes);
}

}  // namespace otter::platform
