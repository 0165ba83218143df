#include "platform/camera/camera_frames.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace otter::platform::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Distinct, position-dependent samples, so that a misplaced row, column or plane shows.
std::uint8_t lumaAt(int x, int y) {
  return static_cast<std::uint8_t>(16 + (x * 7 + y * 13) % 200);
}
std::uint8_t cbAt(int i, int y) {
  return static_cast<std::uint8_t>(30 + (i * 11 + y * 5) % 190);
}
std::uint8_t crAt(int i, int y) {
  return static_cast<std::uint8_t>(40 + (i * 3 + y * 17) % 180);
}

// A frame as a camera would fill its buffer, rows `stride` bytes apart; chroma rows come from
// cbAt / crAt at 4:2:0 (NV12, I420) or 4:2:2 (YUYV).
Bytes cameraFrame(PixelFormat format, int width, int height, int stride) {
  const int pairs = (width + 1) / 2;
  const int chromaRows = (height + 1) / 2;
  Bytes bytes;
  const auto put = [&](std::size_t at, std::uint8_t value) {
    if (bytes.size() <= at) bytes.resize(at + 1, 0xEE);
    bytes[at] = value;
  };
  const auto row = [&](int y) { return static_cast<std::size_t>(stride) * y; };
  switch (format) {
    case PixelFormat::yuyv:
      for (int y = 0; y < height; ++y) {
        for (int i = 0; i < pairs; ++i) {
          put(row(y) + 4 * i, lumaAt(2 * i, y));
          put(row(y) + 4 * i + 1, cbAt(i, y));
          put(row(y) + 4 * i + 2, lumaAt(2 * i + 1, y));
          put(row(y) + 4 * i + 3, crAt(i, y));
        }
      }
      break;
    case PixelFormat::nv12:
    case PixelFormat::i420:
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) put(row(y) + x, lumaAt(x, y));
      for (int k = 0; k < chromaRows; ++k) {
        for (int i = 0; i < pairs; ++i) {
          if (format == PixelFormat::nv12) {
            put(row(height + k) + 2 * i, cbAt(i, k));
            put(row(height + k) + 2 * i + 1, crAt(i, k));
          } else {
            const std::size_t chromaStride = static_cast<std::size_t>(stride) / 2;
            const std::size_t cbStart = row(height);
            const std::size_t crStart = cbStart + chromaStride * chromaRows;
            put(cbStart + chromaStride * k + i, cbAt(i, k));
            put(crStart + chromaStride * k + i, crAt(i, k));
          }
        }
      }
      break;
    case PixelFormat::mjpeg:
      break;
  }
  return bytes;
}

TEST(CameraFrames, UncompressedFramesBecomeExactNv12) {
  struct Case {
    PixelFormat format;
    int width;
    int height;
    int stride;
  };
  const Case cases[] = {
      {PixelFormat::nv12, 8, 4, 8},   {PixelFormat::nv12, 7, 5, 16}, {PixelFormat::i420, 8, 6, 8},
      {PixelFormat::i420, 10, 4, 32}, {PixelFormat::i420, 7, 5, 8},  {PixelFormat::yuyv, 8, 4, 16},
      {PixelFormat::yuyv, 6, 5, 40},  {PixelFormat::yuyv, 5, 3, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " stride " + std::to_string(c.stride));
    const Bytes frame = cameraFrame(c.format, c.width, c.height, c.stride);
    FrameConverter converter({c.format, c.width, c.height, c.stride, kVideoEncoding});
    const auto picture = converter.convert(frame.data(), frame.size());
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width(), c.width);
    ASSERT_EQ(picture->height(), c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(picture->luma()[picture->lumaStride() * y + x], lumaAt(x, y)) << x << "," << y;
    for (int k = 0; k < (c.height + 1) / 2; ++k) {
      for (int i = 0; i < (c.width + 1) / 2; ++i) {
        int cb = cbAt(i, k);
        int cr = crAt(i, k);
        if (c.format == PixelFormat::yuyv) {  // two 4:2:2 rows make one, rounding up
          const int second = std::min(2 * k + 1, c.height - 1);
          cb = (cbAt(i, 2 * k) + cbAt(i, second) + 1) / 2;
          cr = (crAt(i, 2 * k) + crAt(i, second) + 1) / 2;
        }
        const std::uint8_t* pair = picture->chroma() + picture->chromaStride() * k + 2 * i;
        ASSERT_EQ(pair[0], cb) << "Cb " << i << "," << k;
        ASSERT_EQ(pair[1], cr) << "Cr " << i << "," << k;
      }
    }
  }
}

TEST(CameraFrames, BuffersShortOfTheLayoutGiveNothing) {
  for (const PixelFormat format : {PixelFormat::nv12, PixelFormat::i420, PixelFormat::yuyv}) {
    const Bytes frame = cameraFrame(format, 8, 6, 16);
    FrameConverter converter({format, 8, 6, 16, kVideoEncoding});
    EXPECT_TRUE(converter.convert(frame.data(), frame.size())) << static_cast<int>(format);
    EXPECT_FALSE(converter.convert(frame.data(), frame.size() - 1)) << static_cast<int>(format);
    EXPECT_FALSE(converter.convert(frame.data(), 0)) << static_cast<int>(format);
  }
  const Bytes frame = cameraFrame(PixelFormat::nv12, 8, 6, 8);
  EXPECT_FALSE(FrameConverter({PixelFormat::nv12, 0, 6, 8, kVideoEncoding})
                   .convert(frame.data(), frame.size()));
}

// Reference colour arithmetic in doubles, through R'G'B'.
struct Ycbcr {
  double y;
  double cb;
  double cr;
};
struct Rgb {
  double r;
  double g;
  double b;
};

Ycbcr encode(Rgb rgb, YcbcrEncoding encoding) {
  const double kr = encoding.bt709 ? 0.2126 : 0.299;
  const double kb = encoding.bt709 ? 0.0722 : 0.114;
  const double y = kr * rgb.r + (1 - kr - kb) * rgb.g + kb * rgb.b;
  const double pb = (rgb.b - y) / (2 * (1 - kb));
  const double pr = (rgb.r - y) / (2 * (1 - kr));
  if (encoding.fullRange) return {255 * y, 128 + 255 * pb, 128 + 255 * pr};
  return {16 + 219 * y, 128 + 224 * pb, 128 + 224 * pr};
}

std::uint8_t toByte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

TEST(CameraFrames, ColoursOfEveryEncodingEndAsBt709VideoRange) {
  const Rgb colours[] = {{0, 0, 0},       {1, 1, 1},       {0.5, 0.5, 0.5}, {0.9, 0.1, 0.1},
                         {0.1, 0.8, 0.2}, {0.2, 0.3, 0.9}, {0.9, 0.7, 0.5}, {0.3, 0.6, 0.6}};
  const YcbcrEncoding encodings[] = {{false, false}, {false, true}, {true, true}, {true, false}};
  for (const YcbcrEncoding encoding : encodings) {
    for (const Rgb& colour : colours) {
      SCOPED_TRACE("bt709 " + std::to_string(encoding.bt709) + " full " +
                   std::to_string(encoding.fullRange) + " colour " + std::to_string(colour.r) +
                   "," + std::to_string(colour.g) + "," + std::to_string(colour.b));
      const Ycbcr source = encode(colour, encoding);
      // One colour over a 4 x 2 NV12 frame, rows without padding.
      Bytes frame(4 * 2, toByte(source.y));
      for (int i = 0; i < 2; ++i) {
        frame.push_back(toByte(source.cb));
        frame.push_back(toByte(source.cr));
      }
      FrameConverter converter({PixelFormat::nv12, 4, 2, 4, encoding});
      const auto picture = converter.convert(frame.data(), frame.size());
      ASSERT_TRUE(picture);
      const Ycbcr expected = encode(colour, kVideoEncoding);
      // Off by at most the rounding of the source's samples, carried through.
      for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(picture->luma()[x], expected.y, 1.0);
        EXPECT_NEAR(picture->luma()[picture->lumaStride() + x], expected.y, 1.0);
      }
      EXPECT_NEAR(picture->chroma()[0], expected.cb, 1.0);
      EXPECT_NEAR(picture->chroma()[1], expected.cr, 1.0);
      EXPECT_EQ(picture->chroma()[2], picture->chroma()[0]);
      EXPECT_EQ(picture->chroma()[3], picture->chroma()[1]);
    }
  }
}

// --- JPEG frames --------------------------------------------------------------------------------

struct TurboJpegDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegPtr = std::unique_ptr<std::remove_pointer_t<tjhandle>, TurboJpegDestroy>;

// A smooth picture in full-range BT.601, as JPEG holds it: luma rises to the right, Cb
// downwards, Cr along the diagonal, so a flipped, swapped or shifted plane shows.
double sourceLuma(double x, double y, int width, int height) {
  return 50 + 150 * x / width + 20 * y / height;
}
double sourceCb(double x, double y, int width, int height) {
  return 90 + 80 * y / height - 10 * x / width;
}
double sourceCr(double x, double y, int width, int height) {
  return 170 - 40 * (x / width + y / height);
}

using SamplePattern = std::function<double(int plane, int u, int v, double x, double y)>;

// A JPEG made by TurboJPEG from planes at `subsampling`, each sample from `pattern` (given the
// plane, the sample's place in it and the picture's point at its centre); the smooth picture
// above unless told otherwise.
Bytes makeJpeg(int width, int height, int subsampling, int quality = 95,
               const SamplePattern& pattern = {}) {
  std::array<Bytes, 3> planes;
  std::array<int, 3> strides{};
  for (int plane = 0; plane < (subsampling == TJSAMP_GRAY ? 1 : 3); ++plane) {
    const int planeWidth = tjPlaneWidth(plane, width, subsampling);
    const int planeHeight = tjPlaneHeight(plane, height, subsampling);
    strides[plane] = planeWidth;
    planes[plane].resize(static_cast<std::size_t>(planeWidth) * planeHeight);
    // The picture's point at the centre of each sample. TurboJPEG pads the planes to whole
    // chroma samples: the luma plane may be a little larger than the picture.
    const double sx = static_cast<double>(tjPlaneWidth(0, width, subsampling)) / planeWidth;
    const double sy = static_cast<double>(tjPlaneHeight(0, height, subsampling)) / planeHeight;
    for (int v = 0; v < planeHeight; ++v) {
      for (int u = 0; u < planeWidth; ++u) {
        const double x = (u + 0.5) * sx - 0.5;
        const double y = (v + 0.5) * sy - 0.5;
        const double value = pattern      ? pattern(plane, u, v, x, y)
                             : plane == 0 ? sourceLuma(x, y, width, height)
                             : plane == 1 ? sourceCb(x, y, width, height)
                                          : sourceCr(x, y, width, height);
        planes[plane][static_cast<std::size_t>(v) * planeWidth + u] = toByte(value);
      }
    }
  }
  const TurboJpegPtr compressor(tjInitCompress());
  const unsigned char* sources[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompressFromYUVPlanes(compressor.get(), sources, width, strides.data(), height,
                                    subsampling, &jpeg, &size, quality, 0),
            0)
      << tjGetErrorStr2(compressor.get());
  Bytes bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

TEST(CameraFrames, JpegFramesOfEverySubsamplingBecomeNv12OfTheirPicture) {
  struct Case {
    int subsampling;
    int width;
    int height;
  };
  const Case cases[] = {
      {TJSAMP_420, 641, 481}, {TJSAMP_420, 320, 240}, {TJSAMP_422, 641, 481}, {TJSAMP_422, 160, 90},
      {TJSAMP_444, 99, 61},   {TJSAMP_440, 64, 47},   {TJSAMP_411, 97, 33},   {TJSAMP_GRAY, 65, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("subsampling " + std::to_string(c.subsampling) + " " + std::to_string(c.width) +
                 "x" + std::to_string(c.height));
    const Bytes frame = makeJpeg(c.width, c.height, c.subsampling);
    FrameConverter converter({PixelFormat::mjpeg, c.width, c.height, 0, kVideoEncoding});
    const auto picture = converter.convert(frame.data(), frame.size());
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width(), c.width);
    ASSERT_EQ(picture->height(), c.height);

    // What each sample should be: the source's colour at that point (full-range BT.601, as
    // JPEG has it) re-encoded; a grey JPEG has no colour.
    const bool grey = c.subsampling == TJSAMP_GRAY;
    const auto expectedAt = [&](double x, double y) {
      const double luma = sourceLuma(x, y, c.width, c.height) / 255;
      const double pb = grey ? 0 : (sourceCb(x, y, c.width, c.height) - 128) / 255;
      const double pr = grey ? 0 : (sourceCr(x, y, c.width, c.height) - 128) / 255;
      const double r = luma + 1.402 * pr;
      const double b = luma + 1.772 * pb;
      const double g = (luma - 0.299 * r - 0.114 * b) / 0.587;
      return encode({r, g, b}, kVideoEncoding);
    };
    double lumaError = 0, lumaSum = 0, lumaExpectedSum = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const double got = picture->luma()[picture->lumaStride() * y + x];
        const double expected = expectedAt(x, y).y;
        lumaError += std::abs(got - expected);
        lumaSum += got;
        lumaExpectedSum += expected;
      }
    }
    double chromaError = 0, cbSum = 0, cbExpectedSum = 0, crSum = 0, crExpectedSum = 0;
    const int pairs = (c.width + 1) / 2;
    const int chromaRows = (c.height + 1) / 2;
    for (int k = 0; k < chromaRows; ++k) {
      for (int i = 0; i < pairs; ++i) {
        const std::uint8_t* pair = picture->chroma() + picture->chromaStride() * k + 2 * i;
        const Ycbcr expected = expectedAt(2 * i + 0.5, 2 * k + 0.5);
        chromaError += std::abs(pair[0] - expected.cb) + std::abs(pair[1] - expected.cr);
        cbSum += pair[0];
        cbExpectedSum += expected.cb;
        crSum += pair[1];
        crExpectedSum += expected.cr;
      }
    }
    const double lumaCount = double(c.width) * c.height;
    const double chromaCount = double(pairs) * chromaRows;
    EXPECT_NEAR(lumaSum / lumaCount, lumaExpectedSum / lumaCount, 1.0);
    EXPECT_NEAR(cbSum / chromaCount, cbExpectedSum / chromaCount, 1.0);
    EXPECT_NEAR(crSum / chromaCount, crExpectedSum / chromaCount, 1.0);
    EXPECT_LT(lumaError / lumaCount, 1.5);
    EXPECT_LT(chromaError / (2 * chromaCount), 1.5);
  }
}

TEST(CameraFrames, JpegChromaFinerThan420IsAveragedOverEachBlock) {
  // Chroma samples alternate between two colours from one row or column to the next; each
  // 2 x 2 block of the picture holds both equally, so every pair is their mean.
  for (const int subsampling : {TJSAMP_422, TJSAMP_444, TJSAMP_440}) {
    SCOPED_TRACE("subsampling " + std::to_string(subsampling));
    const Bytes frame =
        makeJpeg(64, 32, subsampling, 100, [&](int plane, int u, int v, double, double) -> double {
          if (plane == 0) return 128;
          // Along a direction in which the plane has a sample per pixel: rows but for 4:4:0.
          const bool odd = (subsampling == TJSAMP_440 ? u : v) % 2 == 1;
          return plane == 1 ? (odd ? 88 : 168) : (odd ? 148 : 108);
        });
    FrameConverter converter({PixelFormat::mjpeg, 64, 32, 0, kVideoEncoding});
    const auto picture = converter.convert(frame.data(), frame.size());
    ASSERT_TRUE(picture);
    // Grey: no colour, so the mean pair stays at the middle whatever the matrices.
    for (int k = 0; k < 16; ++k) {
      for (int i = 0; i < 32; ++i) {
        const std::uint8_t* pair = picture->chroma() + picture->chromaStride() * k + 2 * i;
        ASSERT_NEAR(pair[0], 128, 2) << i << "," << k;
        ASSERT_NEAR(pair[1], 128, 2) << i << "," << k;
      }
    }
  }
}

TEST(CameraFrames, DamagedJpegFramesAreSkipped) {
  const Bytes frame = makeJpeg(64, 48, TJSAMP_420);
  FrameConverter converter({PixelFormat::mjpeg, 64, 48, 0, kVideoEncoding});
  ASSERT_TRUE(converter.convert(frame.data(), frame.size()));

  const Bytes cutOff(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
  Bytes noise(frame.size());
  std::uint32_t state = 7;
  for (auto& byte : noise)
    byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  // Scans whose data is garbled after an intact header.
  Bytes garbled = frame;
  for (std::size_t at = frame.size() / 3; at < frame.size() - 2; at += 7) garbled[at] = 0xFF;
  for (const Bytes* damaged : std::initializer_list<const Bytes*>{&cutOff, &noise, &garbled}) {
    EXPECT_FALSE(converter.convert(damaged->data(), damaged->size()));
    // A damaged frame does not spoil the next one.
    EXPECT_TRUE(converter.convert(frame.data(), frame.size()));
  }
  EXPECT_FALSE(converter.convert(frame.data(), 0));

  // A JPEG far larger than the camera's format is taken for damage.
  FrameConverter small({PixelFormat::mjpeg, 16, 16, 0, kVideoEncoding});
  EXPECT_FALSE(small.convert(frame.data(), frame.size()));
}

}  // namespace
}  // namespace otter::platform::camera
