#include "platform/screen/nv12_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace otter::platform {
namespace {

struct ColourCase {
  const char* name;
  std::array<std::uint8_t, 3> rgb;
  std::array<int, 3> yuv;  // BT.709, video range
};

// Fills a width x height picture of one colour in the given order, converts it and returns the
// first luma sample and the first chroma pair.
std::array<int, 3> convertSolid(std::array<std::uint8_t, 3> rgb, ScreenPixelOrder order, int width,
                                int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4 + 4);
  for (int i = 0; i < width * height; ++i) {
    std::uint8_t* p = pixels.data() + 4 * i;
    if (order == ScreenPixelOrder::bgrx) {
      p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
    } else {
      p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
    }
    p[3] = 0x5a;  // the unused byte must not matter
  }
  const int chromaWidth = (width + 1) / 2 * 2;
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(width) * height, 0);
  std::vector<std::uint8_t> chroma(static_cast<std::size_t>(chromaWidth) * ((height + 1) / 2), 0);
  convertToNv12(pixels.data(), width * 4, order, width, height, luma.data(), width, chroma.data(),
                chromaWidth);
  for (std::uint8_t y : luma) EXPECT_EQ(y, luma[0]);
  for (std::size_t i = 0; i < chroma.size(); i += 2) {
    EXPECT_EQ(chroma[i], chroma[0]) << "every chroma pair is written, the last odd one too";
    EXPECT_EQ(chroma[i + 1], chroma[1]);
  }
  return {luma[0], chroma[0], chroma[1]};
}

TEST(Nv12ConversionTest, PrimariesAndGreysLandOnTheirVideoRangeValues) {
  const std::vector<ColourCase> cases = {
      {"black", {0, 0, 0}, {16, 128, 128}},  {"white", {255, 255, 255}, {235, 128, 128}},
      {"red", {255, 0, 0}, {63, 102, 240}},  {"green", {0, 255, 0}, {173, 42, 26}},
      {"blue", {0, 0, 255}, {32, 240, 118}}, {"grey", {128, 128, 128}, {126, 128, 128}},
  };
  for (const ColourCase& c : cases) {
    for (ScreenPixelOrder order : {ScreenPixelOrder::bgrx, ScreenPixelOrder::rgbx}) {
      for (auto [w, h] : {std::pair{4, 2}, std::pair{3, 3}, std::pair{1, 1}}) {
        EXPECT_EQ(convertSolid(c.rgb, order, w, h), c.yuv)
            << c.name << " " << w << "x" << h
            << (order == ScreenPixelOrder::bgrx ? " bgrx" : " rgbx");
      }
    }
  }
}

TEST(Nv12ConversionTest, ChromaIsTheMeanOfEachTwoByTwoBlock) {
  // Left column red, right column blue: one block, chroma of the mean colour.
  const int width = 2, height = 2;
  std::vector<std::uint8_t> pixels = {0, 0, 255, 0, 255, 0, 0, 0,  // BGRX: red, blue
                                      0, 0, 255, 0, 255, 0, 0, 0};
  std::vector<std::uint8_t> luma(4), chroma(2);
  convertToNv12(pixels.data(), width * 4, ScreenPixelOrder::bgrx, width, height, luma.data(), 2,
                chroma.data(), 2);
  EXPECT_EQ(luma[0], 63);
  EXPECT_EQ(luma[1], 32);
  // Mean colour (127.5, 0, 127.5).
  EXPECT_EQ(chroma[0], 171);
  EXPECT_EQ(chroma[1], 179);
}

}  // namespace
}  // namespace otter::platform
