#include "vision/scene_fingerprint.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace otter::vision {
namespace {

platform::PixelBuffer solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  platform::PixelBuffer buffer(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = buffer.row(y) + x * 4;
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  return buffer;
}

TEST(Fingerprint, GreyIsWeightedMeanOfTheSamplePoints) {
  const auto cells = fingerprint(solid(640, 360, 10, 100, 250).view());
  ASSERT_EQ(cells.size(), 2304u);
  for (auto cell : cells) ASSERT_EQ(cell, (10 + 200 + 250) / 4);
}

TEST(Fingerprint, ReadsOnlyTheIntegerSamplePoints) {
  // 128 x 72: cell (gx, gy) samples columns 2gx + {0,0,1,1}... the point at x = 2gx + q*128/4/64.
  // With W = 128: x(q) = (gx*128 + q*32) / 64 = 2gx + q/2 -> columns 2gx (q = 0, 1) and 2gx+1.
  platform::PixelBuffer frame = solid(128, 72, 0, 0, 0);
  // Paint column 1 white: only cell column 0 samples it, in two of its four sample columns.
  for (int y = 0; y < 72; ++y) {
    std::uint8_t* p = frame.row(y) + 1 * 4;
    p[0] = p[1] = p[2] = 255;
  }
  const auto cells = fingerprint(frame.view());
  EXPECT_EQ(cells[0], 127);  // 8 of 16 points white: 8 * 255 / 16
  EXPECT_EQ(cells[1], 0);
  EXPECT_EQ(cells[64], 127);
}

TEST(Fingerprint, FramesSmallerThanTheGridAndPaddedRows) {
  platform::PixelBuffer tiny = solid(3, 2, 40, 40, 40);
  EXPECT_EQ(fingerprint(tiny.view()), std::vector<std::uint8_t>(2304, 40));
  // Rows longer than the pixels: the padding must never be read.
  std::vector<std::uint8_t> padded(20 * 10, 0xEE);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 4; ++x)
      padded[y * 20 + x * 4] = 0, padded[y * 20 + x * 4 + 1] = 0, padded[y * 20 + x * 4 + 2] = 0;
  const platform::PixelView view{padded.data(), 4, 10, 20};
  EXPECT_EQ(fingerprint(view), std::vector<std::uint8_t>(2304, 0));
}

TEST(Fingerprint, NoPixelsGivesEmpty) {
  EXPECT_TRUE(fingerprint(platform::PixelView{}).empty());
}

TEST(SameScene, ThresholdIsSixPerCell) {
  const std::vector<std::uint8_t> base(2304, 100);
  std::vector<std::uint8_t> within(2304, 106);
  within[5] = 94;
  EXPECT_TRUE(sameScene(base, within));
  std::vector<std::uint8_t> oneCell = base;
  oneCell[2303] = 107;
  EXPECT_FALSE(sameScene(base, oneCell));
  oneCell[2303] = 93;
  EXPECT_FALSE(sameScene(base, oneCell));
}

TEST(SameScene, EmptyOrMismatchedIsNeverSame) {
  const std::vector<std::uint8_t> base(2304, 100);
  EXPECT_FALSE(sameScene({}, base));
  EXPECT_FALSE(sameScene({}, {}));
  EXPECT_FALSE(sameScene(base, std::vector<std::uint8_t>(2303, 100)));
}

}  // namespace
}  // namespace otter::vision
