#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vision/recognition/text_regions.h"

namespace otter::recognition {
namespace {

TEST(TextRecognizerGeometry, PixelBoxesBecomeBottomLeftNormalisedBoxes) {
  const NormalizedRect r = normalizedFromPixels({100, 50, 200, 25}, 1000, 500);
  EXPECT_DOUBLE_EQ(r.x, 0.1);
  EXPECT_DOUBLE_EQ(r.y, 1.0 - 75.0 / 500);  // bottom edge at row 75
  EXPECT_DOUBLE_EQ(r.width, 0.2);
  EXPECT_DOUBLE_EQ(r.height, 0.05);
  const NormalizedRect whole = normalizedFromPixels({0, 0, 640, 480}, 640, 480);
  EXPECT_DOUBLE_EQ(whole.y, 0.0);
  EXPECT_DOUBLE_EQ(whole.height, 1.0);
}

TEST(TextRecognizerGeometry, CropBoxesMapBackThroughOffsetAndScale) {
  LineImage line;
  line.originX = 90;  // the crop starts 10 px left of a line at x = 100 (its white border)
  line.originY = -6;  // and above the top of the picture
  line.scale = 1.5;
  const PixelRect r = line.toPicture({30, 15, 30, 30}, 800, 600);
  EXPECT_EQ(r.x, 110);
  EXPECT_EQ(r.y, 4);
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.height, 20);
  // Parts of the border outside the picture are clipped.
  const PixelRect clipped = line.toPicture({0, 0, 3000, 30}, 800, 600);
  EXPECT_EQ(clipped.x, 90);
  EXPECT_EQ(clipped.y, 0);
  EXPECT_EQ(clipped.right(), 800);
  EXPECT_EQ(clipped.bottom(), 14);
}

GrayImage canvas(int w, int h, std::uint8_t background) {
  return GrayImage(w, h, background);
}

// Draws a run of 7x11 "letters" (filled boxes with a hole) as a stand-in for a word.
void word(GrayImage& g, int x, int y, int letters, std::uint8_t ink) {
  for (int i = 0; i < letters; ++i)
    for (int yy = 0; yy < 11; ++yy)
      for (int xx = 0; xx < 7; ++xx)
        if (!(xx > 1 && xx < 5 && yy > 2 && yy < 8)) g.at(x + i * 9 + xx, y + yy) = ink;
}

TEST(TextRegions, NoLinesOnAPlainPicture) {
  GrayImage g = canvas(300, 200, 240);
  for (int y = 0; y < 200; ++y)  // a soft gradient and a panel border are not text
    for (int x = 0; x < 300; ++x) g.at(x, y) = static_cast<std::uint8_t>(200 + y / 10);
  for (int y = 0; y < 200; ++y) g.at(150, y) = 90;
  EXPECT_TRUE(findTextLines(g).empty());
}

TEST(TextRegions, PanelsOnOneBaselineGiveSeparateLinesInReadingOrder) {
  GrayImage g = canvas(600, 120, 255);
  for (int y = 0; y < 120; ++y)
    for (int x = 300; x < 600; ++x) g.at(x, y) = 30;  // dark panel on the right
  for (int y = 0; y < 120; ++y) g.at(299, y) = 120;   // with a border
  word(g, 20, 20, 4, 20);                             // left panel, first row
  word(g, 70, 20, 3, 20);                             // same line after a word gap
  word(g, 320, 20, 5, 220);                           // right panel, light text, same baseline
  word(g, 20, 60, 6, 20);                             // second row
  const auto lines = findTextLines(g);
  ASSERT_EQ(lines.size(), 3u);
  // Boxes hold the ink and the one pixel of background on either side of its edges.
  EXPECT_EQ(lines[0].x, 19);
  EXPECT_GE(lines[0].right(), 70 + 3 * 9 - 2);
  EXPECT_LT(lines[0].right(), 300);
  EXPECT_GE(lines[1].x, 300);
  EXPECT_EQ(lines[2].y, 59);
  for (const PixelRect& r : lines) EXPECT_EQ(r.height, 13);
}

// A stroke `width` pixels wide on row `y`.
void stroke(GrayImage& g, int x, int y, int width, std::uint8_t ink) {
  for (int xx = x; xx < x + width; ++xx) g.at(xx, y) = ink;
}

TEST(TextRegions, AnUnderscoreSetLowBelongsToTheLineAboveIt) {
  // Letters on rows 20..30, underscores (between letters and at the end of the line) three rows
  // under them, as fonts that set the underscore at the depth of the descenders do: apart from
  // the letters, a flat piece of their own.
  for (const std::uint8_t background : {255, 30}) {
    SCOPED_TRACE(static_cast<int>(background));
    const std::uint8_t ink = background > 128 ? 20 : 220;
    GrayImage g = canvas(200, 60, background);
    word(g, 20, 20, 2, ink);
    stroke(g, 38, 34, 7, ink);
    word(g, 47, 20, 3, ink);
    stroke(g, 75, 34, 7, ink);
    const auto lines = findTextLines(g);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(lines[0].bottom(), 35);
    EXPECT_GE(lines[0].right(), 82);
    EXPECT_EQ(lines[0].y, 19);
  }

  // A stroke well under the line is something else: the line ends above it.
  GrayImage g = canvas(200, 60, 255);
  word(g, 20, 20, 5, 20);
  stroke(g, 38, 42, 8, 20);
  const auto lines = findTextLines(g);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].bottom(), 32);
}

TEST(TextRegions, LightTextOnDarkComesOutDarkOnWhite) {
  GrayImage g = canvas(200, 40, 30);
  word(g, 20, 14, 5, 210);
  const auto lines = findTextLines(g);
  ASSERT_EQ(lines.size(), 1u);
  const LineImage prepared = prepareLine(g, lines[0], 1.0);
  const auto& px = prepared.image.pixels;
  EXPECT_EQ(prepared.image.at(0, 0), 255);                // background and border are white
  EXPECT_EQ(*std::min_element(px.begin(), px.end()), 0);  // ink is black
  // The letter's top-left corner lands where it was in the picture.
  const int cx = static_cast<int>(20 - prepared.originX),
            cy = static_cast<int>(14 - prepared.originY);
  EXPECT_EQ(prepared.image.at(cx, cy), 0);
  EXPECT_EQ(prepared.image.at(cx - 1, cy), 255);

  const LineImage enlarged = prepareLine(g, lines[0], 1.5);
  EXPECT_DOUBLE_EQ(enlarged.scale, 1.5);
  EXPECT_NEAR(enlarged.image.width, prepared.image.width * 1.5, 1.0);
  const int left = static_cast<int>(cx * 1.5), top = static_cast<int>(cy * 1.5);
  const int right = static_cast<int>((cx + 7) * 1.5), bottom = static_cast<int>((cy + 11) * 1.5);
  const PixelRect back = enlarged.toPicture({left, top, right - left, bottom - top}, 200, 40);
  // Crop pixels are two thirds of a picture pixel: the mapping is good to one pixel.
  EXPECT_NEAR(back.x, 20, 1);
  EXPECT_NEAR(back.y, 14, 1);
  EXPECT_NEAR(back.width, 7, 1);
  EXPECT_NEAR(back.height, 11, 1);
}

TEST(TextRegions, DarkTextOnColouredBackgroundIsStretchedToFullContrast) {
  GrayImage g = canvas(200, 40, 180);
  word(g, 20, 14, 5, 90);
  const auto lines = findTextLines(g);
  ASSERT_EQ(lines.size(), 1u);
  const LineImage prepared = prepareLine(g, lines[0], 1.0);
  const auto& px = prepared.image.pixels;
  EXPECT_EQ(*std::min_element(px.begin(), px.end()), 0);
  EXPECT_EQ(*std::max_element(px.begin(), px.end()), 255);
}

}  // namespace
}  // namespace otter::recognition
