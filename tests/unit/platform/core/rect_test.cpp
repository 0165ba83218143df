#include "platform/core/rect.h"

#include <gtest/gtest.h>

#include <ostream>

namespace otter::platform {
namespace {

TEST(RectTest, AreaOfNullIsZeroAndOfARectangleIsWidthTimesHeight) {
  EXPECT_EQ(area(Rect::null()), 0);
  EXPECT_EQ(area(Rect{10, 10, 30, 20}), 600);
  EXPECT_EQ(area(intersection({0, 0, 10, 10}, {20, 20, 5, 5})), 0);
}

TEST(RectTest, ExtremesAreThoseOfTheStandardisedForm) {
  const Rect r{10, 20, -4, -6};
  EXPECT_EQ(r.minX(), 6);
  EXPECT_EQ(r.maxX(), 10);
  EXPECT_EQ(r.minY(), 14);
  EXPECT_EQ(r.maxY(), 20);
  EXPECT_EQ(r.standardized(), (Rect{6, 14, 4, 6}));
}

struct IntersectionCase {
  Rect a;
  Rect b;
  Rect expected;

  friend void PrintTo(const IntersectionCase& c, std::ostream* os) {
    *os << c.a.x << "," << c.a.y << "," << c.a.width << "," << c.a.height << " with " << c.b.x
        << "," << c.b.y << "," << c.b.width << "," << c.b.height;
  }
};

class IntersectionTest : public testing::TestWithParam<IntersectionCase> {};

TEST_P(IntersectionTest, CommonPart) {
  const IntersectionCase& c = GetParam();
  const Rect result = intersection(c.a, c.b);
  if (c.expected.isNull()) {
    EXPECT_TRUE(result.isNull());
  } else {
    EXPECT_EQ(result, c.expected);
  }
  EXPECT_EQ(intersection(c.b, c.a).isNull(), result.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntersectionTest,
    testing::Values(IntersectionCase{{0, 0, 100, 100}, {50, 60, 100, 100}, {50, 60, 50, 40}},
                    IntersectionCase{{0, 0, 100, 100}, {10, 10, 20, 20}, {10, 10, 20, 20}},
                    IntersectionCase{{0, 0, 100, 100}, {200, 0, 10, 10}, Rect::null()},
                    IntersectionCase{{-50, -20, 100, 100}, {0, 0, 1440, 900}, {0, 0, 50, 80}},
                    IntersectionCase{{100, 100, -50, -50}, {0, 0, 60, 60}, {50, 50, 10, 10}},
                    IntersectionCase{Rect::null(), {0, 0, 10, 10}, Rect::null()}));

TEST(RectTest, IntegralRoundsOutward) {
  EXPECT_EQ(integral({10.5, 20.25, 300.2, 200.5}), (Rect{10, 20, 301, 201}));
  EXPECT_EQ(integral({-0.5, -1.5, 1, 1}), (Rect{-1, -2, 2, 2}));
  EXPECT_EQ(integral({3, 4, 5, 6}), (Rect{3, 4, 5, 6}));
  EXPECT_TRUE(integral(Rect::null()).isNull());
}

}  // namespace
}  // namespace otter::platform
