// JPEG previews of NV12 pictures: scaled, and in the picture's colours.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/codec/image_encoding.h"

namespace otter::platform {
namespace {

using Rgb = std::array<double, 3>;

// Four quadrants of distinct colours, saturated enough that a BT.601 / BT.709 mix-up or a
// swapped chroma plane moves them well past JPEG's error.
constexpr std::array<Rgb, 4> kQuadrants = {Rgb{200, 40, 40}, Rgb{40, 180, 60}, Rgb{50, 60, 200},
                                           Rgb{230, 210, 90}};

int quadrantAt(double x, double y, int width, int height) {
  return (y >= height / 2.0 ? 2 : 0) + (x >= width / 2.0 ? 1 : 0);
}

// BT.709 at video range, as the pictures hold colour.
std::array<std::uint8_t, 3> toVideoYcbcr(const Rgb& rgb) {
  const double r = rgb[0] / 255, g = rgb[1] / 255, b = rgb[2] / 255;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const auto byte = [](double value) { return static_cast<std::uint8_t>(std::lround(value)); };
  return {byte(16 + 219 * y), byte(128 + 224 * (b - y) / 1.8556),
          byte(128 + 224 * (r - y) / 1.5748)};
}

Nv12Picture quadrants(int width, int height) {
  Nv12Picture picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.luma()[picture.lumaStride() * y + x] =
          toVideoYcbcr(kQuadrants[quadrantAt(x, y, width, height)])[0];
    }
  }
  for (int k = 0; k < (height + 1) / 2; ++k) {
    for (int i = 0; i < (width + 1) / 2; ++i) {
      const auto colour = toVideoYcbcr(kQuadrants[quadrantAt(2 * i, 2 * k, width, height)]);
      picture.chroma()[picture.chromaStride() * k + 2 * i] = colour[1];
      picture.chroma()[picture.chromaStride() * k + 2 * i + 1] = colour[2];
    }
  }
  return picture;
}

struct TurboJpegDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

std::optional<Decoded> decode(const std::vector<std::uint8_t>& jpeg) {
  const std::unique_ptr<std::remove_pointer_t<tjhandle>, TurboJpegDestroy> decoder(
      tjInitDecompress());
  Decoded decoded;
  int subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &decoded.width, &decoded.height,
                          &subsampling, &colourspace) != 0) {
    return std::nullopt;
  }
  decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
  if (tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), decoded.rgb.data(), decoded.width, 0,
                    decoded.height, TJPF_RGB, 0) != 0) {
    return std::nullopt;
  }
  return decoded;
}

TEST(Nv12JpegTest, ScaledToTheSizeAskedForInThePicturesColours) {
  struct Case {
    int sourceWidth;
    int sourceHeight;
    int width;
    int height;
  };
  const Case cases[] = {
      {1280, 720, 320, 180},  // the camera preview
      {160, 120, 320, 240},   // enlarged
      {641, 481, 320, 240},   // odd sizes
      {640, 360, 99, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " -> " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto jpeg = encodeJpeg(quadrants(c.sourceWidth, c.sourceHeight), c.width, c.height, 60);
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 2u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    const auto decoded = decode(*jpeg);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, c.width);
    ASSERT_EQ(decoded->height, c.height);
    // The middle of each quadrant, away from the edges that scaling and 4:2:0 blur.
    for (const auto& [fx, fy] : {std::pair{0.25, 0.25}, std::pair{0.75, 0.25},
                                 std::pair{0.25, 0.75}, std::pair{0.75, 0.75}}) {
      const int x = static_cast<int>(fx * c.width);
      const int y = static_cast<int>(fy * c.height);
      const Rgb& expected = kQuadrants[quadrantAt(fx * 2, fy * 2, 2, 2)];
      const std::uint8_t* got =
          decoded->rgb.data() + (static_cast<std::size_t>(y) * c.width + x) * 3;
      for (std::size_t channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(got[channel], expected[channel], 8)
            << "at " << x << "," << y << " channel " << channel;
      }
    }
  }
}

TEST(Nv12JpegTest, QualityDecidesTheDetailKept) {
  Nv12Picture noise(320, 240);
  std::uint32_t state = 99;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(16 + (state >> 24) % 220);
  };
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) noise.luma()[noise.lumaStride() * y + x] = next();
  for (int k = 0; k < 120; ++k)
    for (int x = 0; x < 320; ++x) noise.chroma()[noise.chromaStride() * k + x] = next();
  const auto low = encodeJpeg(noise, 320, 240, 10);
  const auto high = encodeJpeg(noise, 320, 240, 95);
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size() * 2, high->size());
}

TEST(Nv12JpegTest, InvalidArgumentsGiveNothing) {
  const Nv12Picture picture = quadrants(64, 48);
  struct Case {
    const Nv12Picture* picture;
    int width;
    int height;
    int quality;
  };
  const Nv12Picture empty(0, 0);
  const Nv12Picture noRows(64, 0);
  const Nv12Picture noColumns(0, 48);
  const Case cases[] = {
      {&empty, 32, 24, 60},       {&noRows, 32, 24, 60}, {&noColumns, 32, 24, 60},
      {&picture, 0, 24, 60},      {&picture, 32, 0, 60}, {&picture, -32, 24, 60},
      {&picture, 32, -24, 60},    {&picture, 32, 24, 0}, {&picture, 32, 24, 101},
      {&picture, 100000, 24, 60},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(encodeJpeg(*c.picture, c.width, c.height, c.quality))
        << c.picture->width() << "x" << c.picture->height() << " -> " << c.width << "x" << c.height
        << " quality " << c.quality;
  }
  EXPECT_TRUE(encodeJpeg(picture, 1, 1, 1));
  EXPECT_TRUE(encodeJpeg(picture, 32, 24, 100));
}

}  // namespace
}  // namespace otter::platform
