// JPEG through TurboJPEG, PNG through libpng's simplified interface, which reports errors as
// return values: no setjmp, so no C++ destructor can be jumped over.
#include "platform/codec/image_encoding.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstddef>
#include <memory>
#include <type_traits>

namespace otter::platform {

namespace {

struct TurboJpegDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegPtr = std::unique_ptr<std::remove_pointer_t<tjhandle>, TurboJpegDestroy>;

// Releases whatever libpng keeps for a simplified-interface image, whichever way its use ends.
class PngImage {
 public:
  PngImage() {
    image_.version = PNG_IMAGE_VERSION;
    image_.opaque = nullptr;
  }
  ~PngImage() { png_image_free(&image_); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;

  png_image* get() { return &image_; }

 private:
  png_image image_{};
};

// Sides both encoders take and whose byte counts fit their int-sized strides.
constexpr int kMaxSide = 65500;

bool hasPixels(const RgbaPicture& picture) {
  return picture.width >= 1 && picture.height >= 1 && picture.width <= kMaxSide &&
         picture.height <= kMaxSide &&
         picture.pixels.size() ==
             static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeJpeg(const RgbaPicture& picture, int quality) {
  if (!hasPixels(picture) || quality < 1 || quality > 100) return std::nullopt;
  const TurboJpegPtr compressor(tjInitCompress());
  if (!compressor) return std::nullopt;
  const unsigned long bound = tjBufSize(picture.width, picture.height, TJSAMP_420);
  if (bound == static_cast<unsigned long>(-1)) return std::nullopt;
  // Large enough for any picture of this size, so TurboJPEG never has to reallocate our buffer.
  std::vector<std::uint8_t> encoded(bound);
  unsigned char* destination = encoded.data();
  unsigned long size = bound;
  if (tjCompress2(compressor.get(), picture.pixels.data(), picture.width, picture.width * 4,
                  picture.height, TJPF_RGBA, &destination, &size, TJSAMP_420, quality,
                  TJFLAG_NOREALLOC) != 0 ||
      size > bound) {
    return std::nullopt;
  }
  encoded.resize(size);
  return encoded;
}

std::optional<std::vector<std::uint8_t>> encodePng(const RgbaPicture& picture) {
  if (!hasPixels(picture)) return std::nullopt;
  PngImage image;
  image.get()->width = static_cast<png_uint_32>(picture.width);
  image.get()->height = static_cast<png_uint_32>(picture.height);
  image.get()->format = PNG_FORMAT_RGBA;
  const png_int_32 stride = picture.width * 4;
  // The first pass only measures.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(image.get(), nullptr, &size, 0, picture.pixels.data(), stride,
                                 nullptr) ||
      size == 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> encoded(size);
  if (!png_image_write_to_memory(image.get(), encoded.data(), &size, 0, picture.pixels.data(),
                                 stride, nullptr) ||
      size > encoded.size()) {
    return std::nullopt;
  }
  encoded.resize(size);
  return encoded;
}

}  // namespace otter::platform
