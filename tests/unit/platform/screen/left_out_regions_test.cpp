// The rectangles a capture repaints where left-out windows show.
#include "platform/screen/left_out_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace otter::platform {
namespace {

const CaptureArea kScreen{0, 0, 1920, 1080};

// Every pixel of `area` counted by how many of `rects` hold it.
std::vector<int> coverage(const std::vector<CaptureArea>& rects, const CaptureArea& area) {
  std::vector<int> counts(static_cast<std::size_t>(area.width * area.height));
  for (const CaptureArea& rect : rects) {
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
      for (int x = rect.x; x < rect.x + rect.width; ++x) {
        if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height) {
          ADD_FAILURE() << "pixel " << x << "," << y << " outside the area";
          continue;
        }
        ++counts[static_cast<std::size_t>((y - area.y) * area.width + (x - area.x))];
      }
    }
  }
  return counts;
}

// The same pixels, each once, as a pixel mask of `area`.
std::vector<int> mask(const std::vector<CaptureArea>& wanted, const CaptureArea& area) {
  std::vector<int> counts = coverage(wanted, area);
  for (int& count : counts) count = count > 0 ? 1 : 0;
  return counts;
}

TEST(LeftOutRegionsTest, SubtractLeavesTheRestAsDisjointRectangles) {
  const std::vector<CaptureArea> rects{{0, 0, 10, 10}};
  struct Case {
    const char* what;
    CaptureArea cut;
    std::int64_t left;
    std::size_t pieces;
  };
  for (const Case& c :
       {Case{"in the middle", {3, 3, 4, 4}, 84, 4}, Case{"a corner", {5, 5, 10, 10}, 75, 2},
        Case{"a side", {-5, -2, 10, 20}, 50, 1}, Case{"all of it", {-1, -1, 12, 12}, 0, 0},
        Case{"nothing of it", {20, 20, 5, 5}, 100, 1},
        Case{"an empty cut", {3, 3, 0, 4}, 100, 1}}) {
    SCOPED_TRACE(c.what);
    const auto rest = subtract(rects, c.cut);
    EXPECT_EQ(totalArea(rest), c.left);
    EXPECT_EQ(rest.size(), c.pieces);
    const auto counts = coverage(rest, {0, 0, 10, 10});
    EXPECT_EQ(std::count_if(counts.begin(), counts.end(), [](int n) { return n > 1; }), 0);
  }
}

TEST(LeftOutRegionsTest, CoveredAndTouches) {
  const std::vector<CaptureArea> halves{{0, 0, 5, 10}, {5, 0, 5, 10}};
  EXPECT_TRUE(covered(halves, {2, 2, 6, 6})) << "across both halves";
  EXPECT_FALSE(covered(halves, {8, 8, 4, 1})) << "one pixel column beyond";
  EXPECT_FALSE(covered({}, {0, 0, 1, 1}));
  EXPECT_TRUE(touches(halves, {9, 9, 5, 5}));
  EXPECT_FALSE(touches(halves, {10, 0, 5, 5})) << "edges that meet share no pixel";
}

TEST(LeftOutRegionsTest, RegionsFollowTheStack) {
  struct Case {
    const char* what;
    std::vector<StackedWindow> stack;  // bottom to top
    CaptureArea area;
    std::vector<CaptureArea> shows;  // the pixels that must be repainted
  };
  const CaptureArea bar{760, 900, 400, 100};
  const Case cases[] = {
      {"nothing left out", {{{0, 0, 1920, 1080}, false}, {bar, false}}, kScreen, {}},
      {"a bar on top", {{{0, 0, 1920, 1080}, false}, {bar, true, false}}, kScreen, {bar}},
      {"cut to the area", {{bar, true, false}}, {800, 950, 100, 500}, {{800, 950, 100, 50}}},
      {"outside the area", {{bar, true, false}}, {0, 0, 100, 100}, {}},
      {"half under an opaque window",
       {{bar, true, false}, {{960, 0, 960, 1080}, false}},
       kScreen,
       {{760, 900, 200, 100}}},
      {"wholly under an opaque window", {{bar, true, false}, {kScreen, false}}, kScreen, {}},
      {"under a translucent or shaped window",
       {{bar, true, false}, {{960, 0, 960, 1080}, false, false}},
       kScreen,
       {bar}},
      {"two left-out windows overlapping",
       {{bar, true, false}, {{1000, 950, 300, 300}, true, false}},
       kScreen,
       {bar, {1000, 950, 300, 130}}},
      {"a left-out window under another, both under an opaque one",
       {{bar, true, false}, {{700, 850, 600, 300}, true, false}, {{0, 0, 1920, 950}, false}},
       kScreen,
       {{700, 950, 600, 130}}},
      {"an opaque window below a left-out one does not hide it",
       {{{0, 0, 1920, 1080}, false}, {bar, true, false}, {{0, 0, 10, 10}, false}},
       kScreen,
       {bar}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto regions = leftOutRegions(c.stack, c.area);
    const auto counts = coverage(regions, c.area);
    EXPECT_EQ(std::count_if(counts.begin(), counts.end(), [](int n) { return n > 1; }), 0)
        << "no pixel is repainted twice";
    EXPECT_EQ(counts, mask(c.shows, c.area));
  }
}

}  // namespace
}  // namespace otter::platform
