#include "vision/events.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/core/json_line.h"

namespace otter::vision {
namespace {

TEST(EventLine, NumbersAsTheParentReadsThem) {
  const auto line = platform::jsonLine(Event{{"t", roundToMillis(1.23456)},
                                             {"box", {roundToBoxPrecision(0.12345), 0.1}},
                                             {"confidence", static_cast<double>(0.75f)},
                                             {"ms", 12}});
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"t\":1.235"), std::string::npos) << *line;
  EXPECT_NE(line->find("[0.1235,0.1]"), std::string::npos) << *line;
  EXPECT_NE(line->find("\"confidence\":0.75"), std::string::npos) << *line;
  EXPECT_NE(line->find("\"ms\":12"), std::string::npos) << *line;
}

TEST(Rounding, HalvesAwayFromZero) {
  EXPECT_EQ(roundToMillis(1.23456), 1.235);
  EXPECT_EQ(roundToMillis(0.0005), 0.001);
  EXPECT_EQ(roundToMillis(-0.0005), -0.001);
  EXPECT_EQ(roundToMillis(2.0004), 2.0);
  EXPECT_EQ(roundToBoxPrecision(0.12345), 0.1235);
  EXPECT_EQ(roundToBoxPrecision(-0.00005), -0.0001);
  EXPECT_EQ(roundToBoxPrecision(0.99994), 0.9999);
}

}  // namespace
}  // namespace otter::vision
