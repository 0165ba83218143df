#include "platform/codec/image_encoding.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace otter::platform {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Four 16 x 16 quadrants, each whole JPEG blocks under 4:2:0: opaque red, opaque green, blue at
// half alpha, and white that is wholly transparent (its colour still stored).
constexpr int kSide = 32;
constexpr std::array<Rgba, 4> kQuadrants = {Rgba{220, 30, 40, 255}, Rgba{30, 200, 60, 255},
                                            Rgba{40, 50, 210, 128}, Rgba{250, 250, 250, 0}};

int quadrantAt(int x, int y) {
  return (y >= kSide / 2 ? 2 : 0) + (x >= kSide / 2 ? 1 : 0);
}

RgbaPicture quadrants() {
  RgbaPicture picture(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const Rgba& colour = kQuadrants[static_cast<std::size_t>(quadrantAt(x, y))];
      std::copy(colour.begin(), colour.end(), picture.row(y) + x * 4);
    }
  }
  return picture;
}

struct TurboJpegDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  std::vector<std::uint8_t> rgb;
};

std::optional<DecodedJpeg> decodeJpeg(const std::vector<std::uint8_t>& jpeg) {
  const std::unique_ptr<std::remove_pointer_t<tjhandle>, TurboJpegDestroy> decoder(
      tjInitDecompress());
  if (!decoder) return std::nullopt;
  DecodedJpeg decoded;
  int colourspace = 0;
  if (tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &decoded.width, &decoded.height,
                          &decoded.subsampling, &colourspace) != 0) {
    return std::nullopt;
  }
  decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
  if (tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), decoded.rgb.data(), decoded.width,
                    decoded.width * 3, decoded.height, TJPF_RGB, 0) != 0) {
    return std::nullopt;
  }
  return decoded;
}

std::optional<RgbaPicture> decodePng(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaPicture picture(static_cast<int>(image.width), static_cast<int>(image.height));
  // Frees libpng's state whether or not the read succeeds.
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), picture.width * 4, nullptr)) {
    return std::nullopt;
  }
  return picture;
}

TEST(ImageEncodingTest, JpegKeepsSizeAndColoursAndDropsAlpha) {
  const auto jpeg = encodeJpeg(quadrants(), 90);
  ASSERT_TRUE(jpeg);
  const auto decoded = decodeJpeg(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, kSide);
  EXPECT_EQ(decoded->height, kSide);
  EXPECT_EQ(decoded->subsampling, TJSAMP_420);
  // The middle of each quadrant: away from the edges where 4:2:0 blurs colour. Transparent
  // quadrants keep their own colour, not one blended with black.
  for (const auto& [x, y] :
       {std::pair{8, 8}, std::pair{24, 8}, std::pair{8, 24}, std::pair{24, 24}}) {
    const Rgba& expected = kQuadrants[static_cast<std::size_t>(quadrantAt(x, y))];
    const std::uint8_t* got = decoded->rgb.data() + (static_cast<std::size_t>(y) * kSide + x) * 3;
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(got[channel], expected[static_cast<std::size_t>(channel)], 8)
          << "at " << x << "," << y << " channel " << channel;
    }
  }
}

TEST(ImageEncodingTest, JpegQualityDecidesTheDetailKept) {
  RgbaPicture noise(64, 64);
  std::uint32_t state = 12345;
  for (auto& byte : noise.pixels) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  const auto low = encodeJpeg(noise, 10);
  const auto high = encodeJpeg(noise, 95);
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size() * 2, high->size());
}

TEST(ImageEncodingTest, PngKeepsEveryPixelAndItsAlpha) {
  RgbaPicture onePixel(1, 1);
  onePixel.pixels = {1, 2, 3, 4};
  for (const RgbaPicture& picture : {quadrants(), onePixel}) {
    SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height));
    const auto png = encodePng(picture);
    ASSERT_TRUE(png);
    const auto decoded = decodePng(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, picture.width);
    EXPECT_EQ(decoded->height, picture.height);
    EXPECT_EQ(decoded->pixels, picture.pixels);
  }
}

TEST(ImageEncodingTest, PicturesWithoutPixelsGiveNothing) {
  RgbaPicture shortOfPixels(4, 4);
  shortOfPixels.pixels.resize(4 * 4 * 4 - 1);
  // Negative sides whose product still matches the bytes.
  RgbaPicture negative;
  negative.width = -4;
  negative.height = -4;
  negative.pixels.resize(4 * 4 * 4);
  const RgbaPicture cases[] = {RgbaPicture(), RgbaPicture(0, 5), RgbaPicture(5, 0), negative,
                               shortOfPixels};
  for (const RgbaPicture& picture : cases) {
    EXPECT_FALSE(encodeJpeg(picture, 80)) << picture.width << " x " << picture.height;
    EXPECT_FALSE(encodePng(picture)) << picture.width << " x " << picture.height;
  }
}

TEST(ImageEncodingTest, JpegQualityOutsideOneToHundredGivesNothing) {
  for (const int quality : {0, -5, 101}) EXPECT_FALSE(encodeJpeg(quadrants(), quality)) << quality;
  EXPECT_TRUE(encodeJpeg(quadrants(), 1));
  EXPECT_TRUE(encodeJpeg(quadrants(), 100));
}

}  // namespace
}  // namespace otter::platform
