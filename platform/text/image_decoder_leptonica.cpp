#include "platform/text/image_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <memory>
#include <new>

#include <leptonica/allheaders.h>

namespace otter::platform {

namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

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

}  // namespace

std::optional<PixelBuffer> decodeImageFile(const std::string& path) {
  silenceLeptonica();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
    return std::nullopt;
  const QuietStderr quiet;
  return toBgra(PixPtr(pixRead(path.c_str())));
}

std::optional<PixelBuffer> decodeImageData(std::span<const std::uint8_t> bytes) {
  silenceLeptonica();
  if (bytes.empty()) return std::nullopt;
  const QuietStderr quiet;
  return toBgra(PixPtr(pixReadMem(bytes.data(), bytes.size())));
}

}  // namespace otter::platform
