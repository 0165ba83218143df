// Camera frames to NV12: the samples are gathered into the picture two rows at a time (4:2:2
// chroma averaged down to 4:2:0) and, unless they already are BT.709 at video range, brought
// there in place with integer arithmetic while the rows are still in cache. JPEG frames are
// decoded by TurboJPEG straight to their Y, Cb and Cr planes, so no RGB stage is paid for.
#include "platform/camera/camera_frames.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace otter::platform::camera {

namespace {

constexpr int kFractionBits = 16;
constexpr std::int32_t kHalf = 1 << (kFractionBits - 1);

// Fixed-point coefficients taking one encoding's samples to BT.709 video range.
struct ColourTransform {
  bool identity = true;
  std::int32_t lumaScale = 0;
  std::int32_t lumaBase = 0;  // rounding included
  std::int32_t lumaFromCb = 0;
  std::int32_t lumaFromCr = 0;
  std::int32_t cbFromCb = 0;
  std::int32_t cbFromCr = 0;
  std::int32_t crFromCb = 0;
  std::int32_t crFromCr = 0;
};

struct LumaWeights {
  double kr;
  double kb;
};
constexpr LumaWeights kBt601{0.299, 0.114};
constexpr LumaWeights kBt709{0.2126, 0.0722};

using Matrix = std::array<std::array<double, 3>, 3>;

// (Y, Pb, Pr) in `to` from (Y, Pb, Pr) in `from`, both normalised (Y 0..1, Pb and Pr ±0.5):
// through R'G'B', which both describe, one basis vector at a time.
Matrix matrixBetween(LumaWeights from, LumaWeights to) {
  const auto convert = [&](double y, double pb, double pr) {
    const double r = y + 2 * (1 - from.kr) * pr;
    const double b = y + 2 * (1 - from.kb) * pb;
    const double g = (y - from.kr * r - from.kb * b) / (1 - from.kr - from.kb);
    const double y2 = to.kr * r + (1 - to.kr - to.kb) * g + to.kb * b;
    return std::array{y2, (b - y2) / (2 * (1 - to.kb)), (r - y2) / (2 * (1 - to.kr))};
  };
  const std::array columns = {convert(1, 0, 0), convert(0, 1, 0), convert(0, 0, 1)};
  Matrix m{};
  for (std::size_t row = 0; row < 3; ++row)
    for (std::size_t column = 0; column < 3; ++column) m[row][column] = columns[column][row];
  return m;
}

std::int32_t fixed(double value) {
  return static_cast<std::int32_t>(std::lround(value * (1 << kFractionBits)));
}

ColourTransform transformFrom(YcbcrEncoding encoding) {
  ColourTransform t;
  if (encoding == kVideoEncoding) return t;
  t.identity = false;
  const Matrix m = matrixBetween(encoding.bt709 ? kBt709 : kBt601, kBt709);
  const double lumaRange = encoding.fullRange ? 255 : 219;
  const double lumaZero = encoding.fullRange ? 0 : 16;
  const double chromaRange = encoding.fullRange ? 255 : 224;
  t.lumaScale = fixed(219 * m[0][0] / lumaRange);
  t.lumaBase = fixed(16 - 219 * m[0][0] * lumaZero / lumaRange) + kHalf;
  t.lumaFromCb = fixed(219 * m[0][1] / chromaRange);
  t.lumaFromCr = fixed(219 * m[0][2] / chromaRange);
  t.cbFromCb = fixed(224 * m[1][1] / chromaRange);
  t.cbFromCr = fixed(224 * m[1][2] / chromaRange);
  t.crFromCb = fixed(224 * m[2][1] / chromaRange);
  t.crFromCr = fixed(224 * m[2][2] / chromaRange);
  return t;
}

std::uint8_t clampToByte(std::int32_t fixedValue) {
  return static_cast<std::uint8_t>(std::clamp(fixedValue >> kFractionBits, 0, 255));
}

// Built for AVX2 beside the plain x86-64 version, the loader picking the one the processor runs:
// the luma loop's 32-bit products take a fraction of the time with AVX2's multiplies, and this
// runs over every pixel of every camera frame. Sanitizer builds keep one version (the clone
// resolver runs before ThreadSanitizer is ready for it).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define OTTER_CAMERA_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define OTTER_CAMERA_CLONES
#endif

// Rewrites one chroma row and the one or two luma rows it covers. `offsets` holds a value per
// luma column (the same for both of a pair): the part of the new luma that depends on the
// pair's colour. Kept per column so that the luma loops vectorise.
OTTER_CAMERA_CLONES void transformRows(const ColourTransform& t, std::uint8_t* chroma,
                                       std::uint8_t* luma0, std::uint8_t* luma1, int width,
                                       std::int32_t* offsets) {
  const int pairs = (width + 1) / 2;
  constexpr std::int32_t chromaBase = (128 << kFractionBits) + kHalf;
  for (int i = 0; i < pairs; ++i) {
    const std::int32_t cb = chroma[2 * i] - 128;
    const std::int32_t cr = chroma[2 * i + 1] - 128;
    const std::int32_t offset = t.lumaBase + t.lumaFromCb * cb + t.lumaFromCr * cr;
    offsets[2 * i] = offset;
    offsets[2 * i + 1] = offset;
    chroma[2 * i] = clampToByte(chromaBase + t.cbFromCb * cb + t.cbFromCr * cr);
    chroma[2 * i + 1] = clampToByte(chromaBase + t.crFromCb * cb + t.crFromCr * cr);
  }
  for (std::uint8_t* row : {luma0, luma1}) {
    if (!row) continue;
    for (int x = 0; x < width; ++x) row[x] = clampToByte(t.lumaScale * row[x] + offsets[x]);
  }
}

// Fills `picture` two luma rows and one chroma row at a time: gather(k, luma0, luma1, chroma)
// writes the samples of chroma row k and of luma rows 2k and 2k + 1 (luma1 null past the last
// row) as the source has them, then the transform brings them to BT.709 video range.
template <typename Gather>
void fillPicture(Nv12Picture& picture, const ColourTransform& transform,
                 std::vector<std::int32_t>& offsets, Gather&& gather) {
  const int width = picture.width();
  const int height = picture.height();
  offsets.resize(static_cast<std::size_t>((width + 1) / 2 * 2));
  for (int k = 0; k < (height + 1) / 2; ++k) {
    std::uint8_t* luma0 = picture.luma() + picture.lumaStride() * (2 * k);
    std::uint8_t* luma1 = 2 * k + 1 < height ? luma0 + picture.lumaStride() : nullptr;
    std::uint8_t* chroma = picture.chroma() + picture.chromaStride() * k;
    gather(k, luma0, luma1, chroma);
    if (!transform.identity) transformRows(transform, chroma, luma0, luma1, width, offsets.data());
  }
}

void interleave(const std::uint8_t* cb, const std::uint8_t* cr, int pairs, std::uint8_t* chroma) {
  for (int i = 0; i < pairs; ++i) {
    chroma[2 * i] = cb[i];
    chroma[2 * i + 1] = cr[i];
  }
}

// The mean of two rows of a 4:2:2 chroma plane, for one 4:2:0 row.
void interleaveAveraged(const std::uint8_t* cb0, const std::uint8_t* cb1, const std::uint8_t* cr0,
                        const std::uint8_t* cr1, int pairs, std::uint8_t* chroma) {
  for (int i = 0; i < pairs; ++i) {
    chroma[2 * i] = static_cast<std::uint8_t>((cb0[i] + cb1[i] + 1) >> 1);
    chroma[2 * i + 1] = static_cast<std::uint8_t>((cr0[i] + cr1[i] + 1) >> 1);
  }
}

struct TurboJpegDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegPtr = std::unique_ptr<std::remove_pointer_t<tjhandle>, TurboJpegDestroy>;

// A plane of 8-bit samples as TurboJPEG writes it.
struct ScratchPlane {
  std::vector<std::uint8_t> bytes;
  int width = 0;
  int height = 0;
  int stride = 0;

  void resize(int w, int h) {
    width = w;
    height = h;
    stride = w;
    bytes.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
  }
};

class JpegDecoder {
 public:
  JpegDecoder(int maxWidth, int maxHeight)
      : handle_(tjInitDecompress()),
        transform_(transformFrom(kJpegEncoding)),
        maxWidth_(maxWidth),
        maxHeight_(maxHeight) {}

  std::shared_ptr<Nv12Picture> decode(const std::uint8_t* bytes, std::size_t size) {
    if (!handle_ || size == 0) return nullptr;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle_.get(), bytes, size, &width, &height, &subsampling,
                            &colourspace) != 0) {
      return fail();
    }
    // A header claiming a picture far beyond the camera's format is damage, not a picture.
    if (width < 1 || height < 1 || width > maxWidth_ || height > maxHeight_) return nullptr;
    if (colourspace != TJCS_YCbCr && colourspace != TJCS_GRAY) return nullptr;

    auto picture = std::make_shared<Nv12Picture>(width, height);
    const int pairs = (width + 1) / 2;
    // Luma goes straight into the picture; the chroma planes as the JPEG has them. TurboJPEG
    // pads the luma plane to whole chroma samples: the rows take that within their padding,
    // and an odd height's extra row lands where the chroma is written afterwards.
    if (subsampling != TJSAMP_GRAY) {
      for (int plane = 1; plane <= 2; ++plane) {
        planes_[plane - 1].resize(tjPlaneWidth(plane, width, subsampling),
                                  tjPlaneHeight(plane, height, subsampling));
      }
    }
    unsigned char* destinations[3] = {picture->luma(), planes_[0].bytes.data(),
                                      planes_[1].bytes.data()};
    int strides[3] = {static_cast<int>(picture->lumaStride()), planes_[0].stride,
                      planes_[1].stride};
    // Warnings too (a frame cut off in transfer decodes with grey rows): such a frame is skipped.
    if (tjDecompressToYUVPlanes(handle_.get(), bytes, size, destinations, width, strides, height,
                                0) != 0) {
      return fail();
    }

    const ScratchPlane& cb = planes_[0];
    const ScratchPlane& cr = planes_[1];
    switch (subsampling) {
      case TJSAMP_420:
        fillPicture(*picture, transform_, offsets_, [&](int k, auto*, auto*, std::uint8_t* chroma) {
          interleave(cb.bytes.data() + cb.stride * k, cr.bytes.data() + cr.stride * k, pairs,
                     chroma);
        });
        break;
      case TJSAMP_422:
        fillPicture(*picture, transform_, offsets_, [&](int k, auto*, auto*, std::uint8_t* chroma) {
          const std::ptrdiff_t row0 = static_cast<std::ptrdiff_t>(cb.stride) * (2 * k);
          const std::ptrdiff_t row1 =
              static_cast<std::ptrdiff_t>(cb.stride) * std::min(2 * k + 1, height - 1);
          interleaveAveraged(cb.bytes.data() + row0, cb.bytes.data() + row1, cr.bytes.data() + row0,
                             cr.bytes.data() + row1, pairs, chroma);
        });
        break;
      case TJSAMP_GRAY:
        fillPicture(*picture, transform_, offsets_, [&](int, auto*, auto*, std::uint8_t* chroma) {
          std::memset(chroma, 128, static_cast<std::size_t>(pairs) * 2);
        });
        break;
      case TJSAMP_444:
      case TJSAMP_440:
      case TJSAMP_411: {
        // The rarer subsamplings (4:4:4, 4:4:0, 4:1:1): each pair is the mean of the samples
        // under its 2 x 2 block of luma, which keeps the chroma in place at any size.
        const int across = tjPlaneWidth(0, width, subsampling) / cb.width;
        const int down = tjPlaneHeight(0, height, subsampling) / cb.height;
        fillPicture(*picture, transform_, offsets_, [&](int k, auto*, auto*, std::uint8_t* chroma) {
          const std::ptrdiff_t row0 = static_cast<std::ptrdiff_t>(cb.stride) * (2 * k / down);
          const std::ptrdiff_t row1 =
              static_cast<std::ptrdiff_t>(cb.stride) * (std::min(2 * k + 1, height - 1) / down);
          for (int i = 0; i < pairs; ++i) {
            const int column0 = 2 * i / across;
            const int column1 = std::min(2 * i + 1, width - 1) / across;
            for (const ScratchPlane* plane : {&cb, &cr}) {
              const std::uint8_t* samples = plane->bytes.data();
              chroma[2 * i + (plane == &cr)] = static_cast<std::uint8_t>(
                  (samples[row0 + column0] + samples[row0 + column1] + samples[row1 + column0] +
                   samples[row1 + column1] + 2) >>
                  2);
            }
          }
        });
        break;
      }
      default:
        return nullptr;
    }
    return picture;
  }

 private:
  // Some TurboJPEG versions leave a handle that failed unable to read the next header.
  std::shared_ptr<Nv12Picture> fail() {
    handle_.reset(tjInitDecompress());
    return nullptr;
  }

  // The rarer subsamplings (4:4:4, 4:4:0, 4:1:1): libswscale takes each chroma plane to 4:2:0.
  TurboJpegPtr handle_;
  ColourTransform transform_;
  int maxWidth_;
  int maxHeight_;
  std::array<ScratchPlane, 2> planes_;
  std::vector<std::int32_t> offsets_;
};

// The samples of an uncompressed frame; null when the buffer is too short for the layout.
std::shared_ptr<Nv12Picture> convertRaw(const FrameLayout& layout, const ColourTransform& transform,
                                        std::vector<std::int32_t>& offsets,
                                        const std::uint8_t* bytes, std::size_t size) {
  const int width = layout.width;
  const int height = layout.height;
  if (width < 1 || height < 1) return nullptr;
  const int pairs = (width + 1) / 2;
  const int chromaRows = (height + 1) / 2;
  const std::ptrdiff_t rowBytes =
      layout.format == PixelFormat::yuyv ? std::ptrdiff_t{pairs} * 4 : std::ptrdiff_t{width};
  const std::ptrdiff_t stride = std::max(layout.bytesPerLine, rowBytes);
  const auto holds = [&](std::ptrdiff_t end) { return static_cast<std::size_t>(end) <= size; };
  const auto lumaRow = [&](int y) { return bytes + stride * y; };
  const auto copyLuma = [&](int k, std::uint8_t* luma0, std::uint8_t* luma1) {
    std::memcpy(luma0, lumaRow(2 * k), static_cast<std::size_t>(width));
    if (luma1) std::memcpy(luma1, lumaRow(2 * k + 1), static_cast<std::size_t>(width));
  };

  std::shared_ptr<Nv12Picture> picture;
  switch (layout.format) {
    case PixelFormat::nv12: {
      const std::ptrdiff_t chromaStart = stride * height;
      if (!holds(chromaStart + stride * (chromaRows - 1) + std::ptrdiff_t{pairs} * 2)) break;
      picture = std::make_shared<Nv12Picture>(width, height);
      fillPicture(*picture, transform, offsets,
                  [&](int k, std::uint8_t* luma0, std::uint8_t* luma1, std::uint8_t* chroma) {
                    copyLuma(k, luma0, luma1);
                    std::memcpy(chroma, bytes + chromaStart + stride * k,
                                static_cast<std::size_t>(pairs) * 2);
                  });
      break;
    }
    case PixelFormat::i420: {
      // V4L2 gives the chroma planes half the luma's bytes per row.
      const std::ptrdiff_t chromaStride = std::max(stride / 2, std::ptrdiff_t{pairs});
      const std::uint8_t* cb = bytes + stride * height;
      const std::uint8_t* cr = cb + chromaStride * chromaRows;
      if (!holds(cr - bytes + chromaStride * (chromaRows - 1) + pairs)) break;
      picture = std::make_shared<Nv12Picture>(width, height);
      fillPicture(*picture, transform, offsets,
                  [&](int k, std::uint8_t* luma0, std::uint8_t* luma1, std::uint8_t* chroma) {
                    copyLuma(k, luma0, luma1);
                    interleave(cb + chromaStride * k, cr + chromaStride * k, pairs, chroma);
                  });
      break;
    }
    case PixelFormat::yuyv: {
      if (!holds(stride * (height - 1) + rowBytes)) break;
      picture = std::make_shared<Nv12Picture>(width, height);
      fillPicture(*picture, transform, offsets,
                  [&](int k, std::uint8_t* luma0, std::uint8_t* luma1, std::uint8_t* chroma) {
                    const std::uint8_t* row0 = lumaRow(2 * k);
                    const std::uint8_t* row1 = luma1 ? lumaRow(2 * k + 1) : row0;
                    for (int x = 0; x < width; ++x) luma0[x] = row0[2 * x];
                    if (luma1) {
                      for (int x = 0; x < width; ++x) luma1[x] = row1[2 * x];
                    }
                    for (int i = 0; i < pairs; ++i) {
                      chroma[2 * i] =
                          static_cast<std::uint8_t>((row0[4 * i + 1] + row1[4 * i + 1] + 1) >> 1);
                      chroma[2 * i + 1] =
                          static_cast<std::uint8_t>((row0[4 * i + 3] + row1[4 * i + 3] + 1) >> 1);
                    }
                  });
      break;
    }
    case PixelFormat::mjpeg:
      break;
  }
  return picture;
}

}  // namespace

class FrameConverter::State {
 public:
  explicit State(const FrameLayout& layout)
      : layout(layout), transform(transformFrom(layout.encoding)) {
    if (layout.format == PixelFormat::mjpeg) {
      // Room for cameras whose JPEGs are a little larger than the size they were asked for.
      jpeg = std::make_unique<JpegDecoder>(std::max(layout.width, 1) * 2,
                                           std::max(layout.height, 1) * 2);
    }
  }

  FrameLayout layout;
  ColourTransform transform;
  std::vector<std::int32_t> offsets;
  std::unique_ptr<JpegDecoder> jpeg;
};

FrameConverter::FrameConverter(const FrameLayout& layout)
    : state_(std::make_unique<State>(layout)) {}

FrameConverter::~FrameConverter() = default;

std::shared_ptr<Nv12Picture> FrameConverter::convert(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes) return nullptr;
  if (state_->jpeg) return state_->jpeg->decode(bytes, size);
  return convertRaw(state_->layout, state_->transform, state_->offsets, bytes, size);
}

}  // namespace otter::platform::camera
