// The picture size limit (platform/core/picture_limits.h) in both decoders, bytes and files: a
// picture whose header declares more is refused like one that cannot be read, whatever data is
// behind the header. Pictures just over the limit with all their pixels are refused too, where
// the decoder used to read them, so a refusal here is the limit's and not a decoding failure.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/image_decoder.h"
#include "tests/support/crafted_pictures.h"
#include "tests/support/temp_directory.h"

namespace otter::platform {
namespace {

using testing::bmp;
using testing::gif;
using testing::greyPng;
using testing::pgm;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

void PrintTo(const Size& size, std::ostream* out) {
  *out << size.width << " x " << size.height;
}

std::optional<Size> sizeOf(const std::optional<PixelBuffer>& picture) {
  if (!picture) return std::nullopt;
  return Size{picture->width(), picture->height()};
}

// What both decoders make of the bytes: the picture's size, or nothing when they refuse it. The
// two must agree.
std::optional<Size> decoded(const std::vector<std::uint8_t>& bytes) {
  const testing::TempDirectory directory("otter_decoder_limits");
  const auto path = directory / "picture";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const auto fromBytes = sizeOf(decodeImageData(bytes));
  const auto fromFile = sizeOf(decodeImageFile(path.string()));
  EXPECT_EQ(fromBytes, fromFile) << "bytes and file decoded differently";
  return fromBytes;
}

// A grey JPEG of width x height.
std::vector<std::uint8_t> jpeg(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(y) * width + x] = testing::checker(x, y);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(handle, pixels.data(), width, width, height, TJPF_GRAY, &out,
                                 &size, TJSAMP_GRAY, 90, 0);
  tjDestroy(handle);
  if (failed) throw std::runtime_error("tjCompress2");
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  return bytes;
}

// A 16 x 16 JPEG whose frame header declares width x height instead.
std::vector<std::uint8_t> jpegDeclaring(int width, int height) {
  auto bytes = jpeg(16, 16);
  // Markers after SOI: FF, type, 2-byte length; the baseline frame header SOF0 holds precision,
  // height, width.
  for (std::size_t at = 2; at + 9 < bytes.size();) {
    if (bytes[at] != 0xFF) throw std::runtime_error("not a marker");
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (bytes[at + 1] == 0xC0) {
      bytes[at + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[at + 6] = static_cast<std::uint8_t>(height);
      bytes[at + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[at + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
    at += 2 + length;
  }
  throw std::runtime_error("no SOF0");
}

TEST(PictureLimit, APngDeclaring30000By30000IsRefused) {
  // A few hundred bytes: the header and the first row.
  const auto bomb = greyPng(30000, 30000, 1);
  ASSERT_LT(bomb.size(), 1000u);
  EXPECT_EQ(decoded(bomb), std::nullopt);
}

TEST(PictureLimit, AJpegDeclaring30000By30000IsRefused) {
  EXPECT_EQ(decoded(jpegDeclaring(16, 16)), (Size{16, 16}));  // the bytes undisturbed
  // Leptonica would have all 900 million pixels decoded before it saw the data end.
  EXPECT_EQ(decoded(jpegDeclaring(30000, 30000)), std::nullopt);
}

TEST(PictureLimit, SmallPicturesStillDecode) {
  EXPECT_EQ(decoded(greyPng(900, 200)), (Size{900, 200}));
  EXPECT_EQ(decoded(jpeg(900, 200)), (Size{900, 200}));
  EXPECT_EQ(decoded(gif(40, 30)), (Size{40, 30}));
  EXPECT_EQ(decoded(bmp(40, 30)), (Size{40, 30}));
  EXPECT_EQ(decoded(bmp(40, -30)), (Size{40, 30}));
  EXPECT_EQ(decoded(pgm(40, 30, 30)), (Size{40, 30}));
}

TEST(PictureLimit, DecodedPixelsAreThePicturesOwn) {
  const auto picture = decodeImageData(greyPng(24, 16));
  ASSERT_TRUE(picture);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const std::uint8_t* pixel = picture->view().data + y * picture->bytesPerRow() + 4 * x;
      ASSERT_EQ(pixel[0], testing::checker(x, y)) << x << "," << y;
      ASSERT_EQ(pixel[3], 0xFF);
    }
}

TEST(PictureLimit, NoSideLongerThan16384InAnyFormat) {
  // Complete pictures: each of these at 16385 decoded before the limit.
  EXPECT_EQ(decoded(greyPng(16384, 1)), (Size{16384, 1}));
  EXPECT_EQ(decoded(greyPng(16385, 1)), std::nullopt);
  EXPECT_EQ(decoded(greyPng(1, 16384)), (Size{1, 16384}));
  EXPECT_EQ(decoded(greyPng(1, 16385)), std::nullopt);

  EXPECT_EQ(decoded(gif(16384, 1)), (Size{16384, 1}));
  EXPECT_EQ(decoded(gif(16385, 1)), std::nullopt);
  EXPECT_EQ(decoded(gif(1, 16385)), std::nullopt);

  EXPECT_EQ(decoded(bmp(16384, 1)), (Size{16384, 1}));
  EXPECT_EQ(decoded(bmp(16385, 1)), std::nullopt);
  EXPECT_EQ(decoded(bmp(1, -16385)), std::nullopt);

  EXPECT_EQ(decoded(pgm(16384, 1, 1)), (Size{16384, 1}));
  EXPECT_EQ(decoded(pgm(16385, 1, 1)), std::nullopt);
  EXPECT_EQ(decoded(pgm(1, 16385, 16385)), std::nullopt);

  EXPECT_EQ(decoded(jpeg(16384, 8)), (Size{16384, 8}));
  EXPECT_EQ(decoded(jpeg(16385, 8)), std::nullopt);
}

TEST(PictureLimit, NoMoreThan100MegapixelsInAll) {
  // 100.01 megapixels with every row present (about 150 KB): decoded before the limit, refused
  // now. Exactly 100 megapixels is allowed (picture_limits_test).
  EXPECT_EQ(decoded(greyPng(10001, 10000)), std::nullopt);
  EXPECT_EQ(decoded(pgm(10001, 10000, 1)), std::nullopt);
}

TEST(PictureLimit, AGifIsJudgedByItsScreenAndItsFirstImage) {
  // A screen beyond the limit, however small the image on it.
  auto bigScreen = testing::gifHeader(30000, 30000);
  testing::addGifImage(bigScreen, 40, 30, 40 * 30);
  bigScreen.push_back(0x3B);
  EXPECT_EQ(decoded(bigScreen), std::nullopt);

  // A first image that declares 30000 x 30000 on a small screen, with a few pixels of data.
  auto bigImage = testing::gifHeader(40, 30);
  testing::addGifImage(bigImage, 30000, 30000, 100);
  bigImage.push_back(0x3B);
  EXPECT_EQ(decoded(bigImage), std::nullopt);
}

TEST(PictureLimit, OnlyTheFirstImageOfAGifIsDecoded) {
  // giflib would read (and allocate) every image; the ones after the first are not handed to it.
  // Here the second declares 30000 x 30000 and its data breaks off: the first still decodes.
  auto animated = testing::gifHeader(40, 30);
  testing::addGifImage(animated, 40, 30, 40 * 30);
  testing::addGifImage(animated, 30000, 30000, 1000);
  animated.resize(animated.size() - 20);
  EXPECT_EQ(decoded(animated), (Size{40, 30}));

  // A GIF that ends inside its first image is not decoded.
  auto cut = gif(40, 30);
  cut.resize(cut.size() - 20);
  EXPECT_EQ(decoded(cut), std::nullopt);
}

TEST(PictureLimit, PicturesWhoseSizeCannotBeReadAreNotDecoded) {
  auto png = greyPng(40, 30);
  png.resize(20);  // the signature and half the header
  EXPECT_EQ(decoded(png), std::nullopt);
  auto noImage = testing::gifHeader(40, 30);
  noImage.push_back(0x3B);
  EXPECT_EQ(decoded(noImage), std::nullopt);
  EXPECT_EQ(decoded(gif(0, 30)), std::nullopt);
  EXPECT_EQ(decoded(bmp(0, 30)), std::nullopt);
}

}  // namespace
}  // namespace otter::platform
