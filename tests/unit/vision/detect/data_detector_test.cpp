// Links and phone numbers merged: one result per piece of text, in text order.
#include <gtest/gtest.h>

#include "vision/detect/data_detector.h"

namespace otter::detect {
namespace {

TEST(DataDetectorTest, NumbersInsideALinkBelongToTheLink) {
  static const DataDetector detector;
  const auto results = detector.matches(u"https://example.com/call/010-1234-5678");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].type, DataDetectorResult::Type::link);
}

TEST(DataDetectorTest, ResultsAreInTextOrderAcrossKinds) {
  static const DataDetector detector;
  const auto results = detector.matches(u"010-1234-5678 example.com 02-123-4567");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].type, DataDetectorResult::Type::phoneNumber);
  EXPECT_FALSE(results[0].urlScheme.has_value());
  EXPECT_EQ(results[1].type, DataDetectorResult::Type::link);
  EXPECT_EQ(results[1].urlScheme, "http");
  EXPECT_EQ(results[1].location, 14);
  EXPECT_EQ(results[2].type, DataDetectorResult::Type::phoneNumber);
  EXPECT_EQ(results[2].location, 26);
}

}  // namespace
}  // namespace otter::detect
