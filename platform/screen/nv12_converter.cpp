#include "platform/screen/nv12_converter.h"

#include <utility>

#include "platform/codec/ffmpeg_support.h"
#include "platform/screen/nv12_conversion.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace otter::platform {

namespace {

AVPixelFormat avFormat(ScreenPixelFormat format) {
  switch (format) {
    case ScreenPixelFormat::bgrx:
      return AV_PIX_FMT_BGR0;
    case ScreenPixelFormat::rgbx:
      return AV_PIX_FMT_RGB0;
    case ScreenPixelFormat::xrgb:
      return AV_PIX_FMT_0RGB;
    case ScreenPixelFormat::xbgr:
      return AV_PIX_FMT_0BGR;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

struct Nv12Converter::Scaler {
  ffmpeg::ScalerPtr context;
  std::array<int, 5> key{};
};

Nv12Converter::Nv12Converter() = default;
Nv12Converter::~Nv12Converter() = default;
Nv12Converter::Nv12Converter(Nv12Converter&&) noexcept = default;
Nv12Converter& Nv12Converter::operator=(Nv12Converter&&) noexcept = default;

bool Nv12Converter::prepare(ScreenPixelFormat format, int sourceWidth, int sourceHeight, int width,
                            int height) {
  const std::array<int, 5> key{static_cast<int>(format), sourceWidth, sourceHeight, width, height};
  if (scaler_ && scaler_->context && scaler_->key == key) return true;
  ffmpeg::silenceLogging();
  ffmpeg::ScalerPtr context(sws_getContext(sourceWidth, sourceHeight, avFormat(format), width,
                                           height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                                           nullptr));
  if (!context) return false;
  // The source is full-range RGB; the matrix only matters on the YUV side, and libswscale's
  // default there is BT.601, so both ends are set explicitly.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  if (sws_setColorspaceDetails(context.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
    return false;
  }
  if (!scaler_) scaler_ = std::make_unique<Scaler>();
  scaler_->context = std::move(context);
  scaler_->key = key;
  return true;
}

bool Nv12Converter::convert(const std::uint8_t* source, std::ptrdiff_t stride,
                            ScreenPixelFormat format, int sourceWidth, int sourceHeight,
                            Nv12Picture& picture) {
  if (sourceWidth == picture.width() && sourceHeight == picture.height()) {
    // With the padding byte first, the colours start one byte later in the same order as
    // without it; the loop reads only the three colour bytes of each pixel.
    const bool padFirst = format == ScreenPixelFormat::xrgb || format == ScreenPixelFormat::xbgr;
    const bool redFirst = format == ScreenPixelFormat::rgbx || format == ScreenPixelFormat::xrgb;
    convertToNv12(source + (padFirst ? 1 : 0), stride,
                  redFirst ? ScreenPixelOrder::rgbx : ScreenPixelOrder::bgrx, sourceWidth,
                  sourceHeight, picture.luma(), picture.lumaStride(), picture.chroma(),
                  picture.chromaStride());
    return true;
  }
  if (!prepare(format, sourceWidth, sourceHeight, picture.width(), picture.height())) return false;
  const std::uint8_t* const planes[4] = {source, nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  std::uint8_t* const destination[4] = {picture.luma(), picture.chroma(), nullptr, nullptr};
  const int destinationStrides[4] = {static_cast<int>(picture.lumaStride()),
                                     static_cast<int>(picture.chromaStride()), 0, 0};
  return sws_scale(scaler_->context.get(), planes, strides, 0, sourceHeight, destination,
                   destinationStrides) == picture.height();
}

}  // namespace otter::platform
