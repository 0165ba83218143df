#include "platform/screen/nv12_converter.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace otter::platform {
namespace {

// A width x height picture of one colour in `format`, the padding byte set to a value that must
// not matter.
std::vector<std::uint8_t> solid(std::array<std::uint8_t, 3> rgb, ScreenPixelFormat format,
                                int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int i = 0; i < width * height; ++i) {
    std::uint8_t* p = pixels.data() + 4 * i;
    const auto [r, g, b] = rgb;
    switch (format) {
      case ScreenPixelFormat::bgrx:
        p[0] = b, p[1] = g, p[2] = r, p[3] = 0x5a;
        break;
      case ScreenPixelFormat::rgbx:
        p[0] = r, p[1] = g, p[2] = b, p[3] = 0x5a;
        break;
      case ScreenPixelFormat::xrgb:
        p[0] = 0x5a, p[1] = r, p[2] = g, p[3] = b;
        break;
      case ScreenPixelFormat::xbgr:
        p[0] = 0x5a, p[1] = b, p[2] = g, p[3] = r;
        break;
    }
  }
  return pixels;
}

// Every byte layout gives the same NV12 picture, kept at its size or scaled.
TEST(Nv12ConverterTest, EveryLayoutGivesTheSameColourAtItsSizeAndScaled) {
  const std::array<std::uint8_t, 3> red{255, 0, 0};
  // BT.709 video range: red is Y 63, Cb 102, Cr 240.
  const int expected[3] = {63, 102, 240};
  Nv12Converter converter;
  for (ScreenPixelFormat format : {ScreenPixelFormat::bgrx, ScreenPixelFormat::rgbx,
                                   ScreenPixelFormat::xrgb, ScreenPixelFormat::xbgr}) {
    for (auto [w, h] : {std::pair{16, 8}, std::pair{32, 16}}) {
      const std::vector<std::uint8_t> source = solid(red, format, 32, 16);
      Nv12Picture picture(w, h);
      ASSERT_TRUE(converter.convert(source.data(), 32 * 4, format, 32, 16, picture));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          ASSERT_NEAR(picture.luma()[y * picture.lumaStride() + x], expected[0], 1)
              << static_cast<int>(format) << " " << w << "x" << h;
        }
      }
      for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
          const std::uint8_t* pair = picture.chroma() + y * picture.chromaStride() + 2 * x;
          ASSERT_NEAR(pair[0], expected[1], 1);
          ASSERT_NEAR(pair[1], expected[2], 1);
        }
      }
    }
  }
}

TEST(Nv12ConverterTest, SizesTheScalerRefusesAreReported) {
  Nv12Converter converter;
  EXPECT_TRUE(converter.prepare(ScreenPixelFormat::bgrx, 64, 64, 32, 32));
  EXPECT_FALSE(converter.prepare(ScreenPixelFormat::bgrx, 0, 64, 32, 32));
  const std::vector<std::uint8_t> source(4, 0);
  Nv12Picture picture(0, 0);
  EXPECT_FALSE(converter.convert(source.data(), 4, ScreenPixelFormat::bgrx, 1, 1, picture));
}

}  // namespace
}  // namespace otter::platform
