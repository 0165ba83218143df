// The header readers of picture_header.h on crafted bytes.
#include "platform/text/picture_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/crafted_pictures.h"

namespace otter::platform {

// Found by GoogleTest beside the type.
void PrintTo(const DeclaredSize& size, std::ostream* out) {
  *out << size.width << " x " << size.height;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BmpDeclaredSize, ReadsTheInfoHeader) {
  EXPECT_EQ(bmpDeclaredSize(testing::bmp(40, 30)), (DeclaredSize{40, 30}));
  // Top-down rows: a negative height.
  EXPECT_EQ(bmpDeclaredSize(testing::bmp(40, -30)), (DeclaredSize{40, 30}));
  // Only the header is read: 30000 x 30000 without its data.
  auto header = testing::bmp(40, 30);
  header.resize(54);
  header[18] = 0x30, header[19] = 0x75, header[22] = 0x30, header[23] = 0x75;
  EXPECT_EQ(bmpDeclaredSize(header), (DeclaredSize{30000, 30000}));
  header.resize(25);
  EXPECT_EQ(bmpDeclaredSize(header), std::nullopt);
}

TEST(GifLayout, FindsTheScreenTheFirstImageAndItsEnd) {
  auto bytes = testing::gifHeader(300, 200);
  // A graphic control extension, then the image.
  bytes.insert(bytes.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
  const std::size_t imageAt = bytes.size();
  testing::addGifImage(bytes, 30, 20, 30 * 20);
  const std::size_t imageEnd = bytes.size();
  testing::addGifImage(bytes, 60000, 60000, 10);
  bytes.push_back(0x3B);

  const auto layout = gifLayout(bytes);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->screen, (DeclaredSize{300, 200}));
  EXPECT_EQ(layout->firstImage, (DeclaredSize{30, 20}));
  EXPECT_EQ(layout->firstImageEnd, imageEnd);

  // Cut anywhere inside the first image, or in the extension before it: no layout.
  for (std::size_t size = 13; size < imageEnd; size += 7)
    EXPECT_EQ(gifLayout(Bytes(bytes.begin(), bytes.begin() + size)), std::nullopt) << size;
  // An unknown block before the first image.
  Bytes strange(bytes.begin(), bytes.begin() + imageAt);
  strange.push_back(0x99);
  EXPECT_EQ(gifLayout(strange), std::nullopt);
  EXPECT_EQ(gifLayout(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}),
            std::nullopt);
}

// A codestream's start: SOC, then SIZ with the image and its offset, one tile, `components`.
Bytes codestream(std::uint32_t xsiz, std::uint32_t ysiz, std::uint32_t xosiz, std::uint32_t yosiz,
                 std::uint16_t components) {
  Bytes out = {0xFF, 0x4F, 0xFF, 0x51, 0, static_cast<std::uint8_t>(38 + 3 * components), 0, 0};
  for (std::uint32_t v : {xsiz, ysiz, xosiz, yosiz, xsiz, ysiz, 0u, 0u}) testing::putBe32(out, v);
  out.push_back(static_cast<std::uint8_t>(components >> 8));
  out.push_back(static_cast<std::uint8_t>(components));
  for (int i = 0; i < components; ++i) out.insert(out.end(), {7, 1, 1});
  return out;
}

void box(Bytes& out, const char* type, const Bytes& content) {
  testing::putBe32(out, static_cast<std::uint32_t>(8 + content.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), content.begin(), content.end());
}

Bytes jp2(const Bytes& stream) {
  Bytes out;
  box(out, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  box(out, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  // The file header box says 100 x 100: the decoder goes by the codestream.
  Bytes ihdr;
  testing::putBe32(ihdr, 100);
  testing::putBe32(ihdr, 100);
  ihdr.insert(ihdr.end(), {0, 3, 7, 7, 0, 0});
  Bytes header;
  box(header, "ihdr", ihdr);
  box(out, "jp2h", header);
  box(out, "xml ", Bytes(5000, ' '));
  box(out, "jp2c", stream);
  return out;
}

TEST(Jpeg2000DeclaredSize, ReadsTheCodestreamsSizeInABareStreamOrAJp2File) {
  auto size = jpeg2000DeclaredSize(codestream(640, 480, 0, 0, 3));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->size, (DeclaredSize{640, 480}));
  EXPECT_EQ(size->components, 3);
  // The image area starts at the offset.
  size = jpeg2000DeclaredSize(codestream(1000, 900, 200, 100, 1));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->size, (DeclaredSize{800, 800}));

  size = jpeg2000DeclaredSize(jp2(codestream(30000, 30000, 0, 0, 4)));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->size, (DeclaredSize{30000, 30000}));
  EXPECT_EQ(size->components, 4);

  // A box with an 8-byte length before the codestream.
  Bytes wide;
  box(wide, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  testing::putBe32(wide, 1);
  wide.insert(wide.end(), {'u', 'u', 'i', 'd'});
  testing::putBe32(wide, 0);
  testing::putBe32(wide, 16 + 4);
  wide.insert(wide.end(), {1, 2, 3, 4});
  box(wide, "jp2c", codestream(64, 32, 0, 0, 1));
  size = jpeg2000DeclaredSize(wide);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->size, (DeclaredSize{64, 32}));
}

TEST(Jpeg2000DeclaredSize, NothingWithoutACodestreamOrWithANonsenseOne) {
  EXPECT_EQ(jpeg2000DeclaredSize(codestream(100, 100, 100, 0, 1)), std::nullopt);
  auto cut = jp2(codestream(640, 480, 0, 0, 3));
  cut.resize(cut.size() - 20);
  EXPECT_EQ(jpeg2000DeclaredSize(cut), std::nullopt);
  Bytes noStream;
  box(noStream, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  box(noStream, "ftyp", {'j', 'p', '2', ' '});
  EXPECT_EQ(jpeg2000DeclaredSize(noStream), std::nullopt);
  // A box longer than the file.
  Bytes overlong;
  box(overlong, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  testing::putBe32(overlong, 0xFFFFFF00);
  overlong.insert(overlong.end(), {'x', 'm', 'l', ' '});
  EXPECT_EQ(jpeg2000DeclaredSize(overlong), std::nullopt);
}

TEST(SpixDeclaredSize, ReadsTheWidthAndHeightWords) {
  Bytes bytes = {'s', 'p', 'i', 'x'};
  testing::putLe32(bytes, 30000);
  testing::putLe32(bytes, 20);
  testing::putLe32(bytes, 32);
  EXPECT_EQ(spixDeclaredSize(bytes), (DeclaredSize{30000, 20}));
  bytes.resize(11);
  EXPECT_EQ(spixDeclaredSize(bytes), std::nullopt);
}

}  // namespace
}  // namespace otter::platform
