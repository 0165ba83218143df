#include "recorder/session/window_crop.h"

#include <gtest/gtest.h>

#include <ostream>

namespace otter::recorder {
namespace {

struct CropCase {
  const char* name;
  Size size;
  Rect displayBounds;
  Rect frame;
  Rect expected;
  Rect expectedLocal;

  friend void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }
};

class WindowCropTest : public testing::TestWithParam<CropCase> {};

TEST_P(WindowCropTest, RectAndLocalRect) {
  const CropCase& c = GetParam();
  const WindowCrop crop{7, c.size, c.displayBounds};
  EXPECT_EQ(crop.rectFor(c.frame), c.expected);
  EXPECT_EQ(crop.localRectFor(c.frame), c.expectedLocal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowCropTest,
    testing::Values(
        // Partly off the right and top edges: pushed back inside.
        CropCase{"offRightAndTop",
                 {800, 600},
                 {0, 0, 1440, 900},
                 {1000, -50, 800, 600},
                 {640, 0, 800, 600},
                 {640, 0, 800, 600}},
        // A second display to the right: local coordinates start at its corner.
        CropCase{"secondDisplay",
                 {800, 600},
                 {1440, 0, 1920, 1080},
                 {1400, 100, 800, 600},
                 {1440, 100, 800, 600},
                 {0, 100, 800, 600}},
        CropCase{"largerThanDisplay",
                 {2000, 1200},
                 {0, 0, 1440, 900},
                 {-100, -40, 2000, 1200},
                 {0, 0, 1440, 900},
                 {0, 0, 1440, 900}},
        // Resized since the start: the starting size stays, only the position follows.
        CropCase{"resized",
                 {800, 600},
                 {0, 0, 1440, 900},
                 {100, 50, 300, 200},
                 {100, 50, 800, 600},
                 {100, 50, 800, 600}},
        // A display above and left of the main one (negative global coordinates).
        CropCase{"negativeOrigin",
                 {400, 300},
                 {-1280, -1024, 1280, 1024},
                 {-100, -200, 400, 300},
                 {-400, -300, 400, 300},
                 {880, 724, 400, 300}}),
    [](const testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace otter::recorder
