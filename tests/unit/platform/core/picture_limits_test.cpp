#include "platform/core/picture_limits.h"

#include <gtest/gtest.h>

namespace otter::platform {
namespace {

TEST(PictureLimits, SidesUpTo16384) {
  EXPECT_TRUE(pictureSizeAllowed(16384, 1));
  EXPECT_TRUE(pictureSizeAllowed(1, 16384));
  EXPECT_FALSE(pictureSizeAllowed(16385, 1));
  EXPECT_FALSE(pictureSizeAllowed(1, 16385));
  EXPECT_TRUE(pictureSizeAllowed(16384, 6103));  // 99,991,552 pixels
}

TEST(PictureLimits, AtMost100MegapixelsInAll) {
  EXPECT_TRUE(pictureSizeAllowed(10000, 10000));
  EXPECT_FALSE(pictureSizeAllowed(10001, 10000));
  EXPECT_FALSE(pictureSizeAllowed(10000, 10001));
  EXPECT_FALSE(pictureSizeAllowed(16384, 16384));
  EXPECT_FALSE(pictureSizeAllowed(30000, 30000));
  // Three 8K screens, stacked.
  EXPECT_TRUE(pictureSizeAllowed(7680, 3 * 4320));
}

TEST(PictureLimits, EmptyAndNegativeSizesAreNotPictures) {
  EXPECT_FALSE(pictureSizeAllowed(0, 100));
  EXPECT_FALSE(pictureSizeAllowed(100, 0));
  EXPECT_FALSE(pictureSizeAllowed(-100, -100));
  EXPECT_FALSE(pictureSizeAllowed(std::int64_t{1} << 40, std::int64_t{1} << 40));
}

}  // namespace
}  // namespace otter::platform
