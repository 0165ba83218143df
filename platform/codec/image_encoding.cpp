// JPEG through TurboJPEG, PNG through libpng's simplified interface, which reports errors as
// return values: no setjmp, so no C++ destructor can be jumped over. NV12 pictures are scaled
// by libswscale on their way to JPEG.
#include "platform/codec/image_encoding.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstddef>
#include <memory>
#include <type_traits>

#include "platform/codec/ffmpeg_support.h"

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

// JPEG, 4:2:0, of packed pixels in `format`, rows `pitch` bytes apart.
std::optional<std::vector<std::uint8_t>> compressJpeg(const std::uint8_t* pixels, int width,
                                                      int pitch, int height, TJPF format,
                                                      int quality) {
  const TurboJpegPtr compressor(tjInitCompress());
  if (!compressor) return std::nullopt;
  const unsigned long bound = tjBufSize(width, height, TJSAMP_420);
  if (bound == static_cast<unsigned long>(-1)) return std::nullopt;
  // Large enough for any picture of this size, so TurboJPEG never has to reallocate our buffer.
  std::vector<std::uint8_t> encoded(bound);
  unsigned char* destination = encoded.data();
  unsigned long size = bound;
  if (tjCompress2(compressor.get(), pixels, width, pitch, height, format, &destination, &size,
                  TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0 ||
      size > bound) {
    return std::nullopt;
  }
  encoded.resize(size);
  return encoded;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeJpeg(const RgbaPicture& picture, int quality) {
  if (!hasPixels(picture) || quality < 1 || quality > 100) return std::nullopt;
  return compressJpeg(picture.pixels.data(), picture.width, picture.width * 4, picture.height,
                      TJPF_RGBA, quality);
}

// Through RGB rather than straight from YUV planes: NV12 is BT.709 and JPEG is BT.601, and
// libswscale changes the matrix only on the way to RGB. The conversion happens at the scaled
// size, so it costs little next to reading the source.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const Nv12Picture& picture, int width,
                                                    int height, int quality) {
  if (picture.width() < 1 || picture.height() < 1 || picture.width() > kMaxSide ||
      picture.height() > kMaxSide || width < 1 || height < 1 || width > kMaxSide ||
      height > kMaxSide || quality < 1 || quality > 100) {
    return std::nullopt;
  }
  ffmpeg::silenceLogging();
  const bool reducing = width < picture.width() || height < picture.height();
  const ffmpeg::ScalerPtr scaler(sws_getContext(
      picture.width(), picture.height(), AV_PIX_FMT_NV12, width, height, AV_PIX_FMT_RGB24,
      reducing ? SWS_AREA : SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  if (sws_setColorspaceDetails(scaler.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16) < 0)
    return std::nullopt;
  // libswscale's vector code writes a little past the end of a row: a frame of FFmpeg's own,
  // padded, takes the pixels.
  const ffmpeg::FramePtr rgb(av_frame_alloc());
  if (!rgb) return std::nullopt;
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = width;
  rgb->height = height;
  if (av_frame_get_buffer(rgb.get(), 0) < 0) return std::nullopt;
  const std::uint8_t* const source[4] = {picture.luma(), picture.chroma(), nullptr, nullptr};
  const int sourceStride[4] = {static_cast<int>(picture.lumaStride()),
                               static_cast<int>(picture.chromaStride()), 0, 0};
  if (sws_scale(scaler.get(), source, sourceStride, 0, picture.height(), rgb->data,
                rgb->linesize) != height) {
    return std::nullopt;
  }
  return compressJpeg(rgb->data[0], width, rgb->linesize[0], height, TJPF_RGB, quality);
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
