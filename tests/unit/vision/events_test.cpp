#include "vision/events.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace otter::vision {
namespace {

TEST(EventLine, OneCompactLineEndingInLineFeed) {
  const auto line = eventLine(Event{{"event", "error"}, {"message", "두 줄\n메시지"}});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->back(), '\n');
  EXPECT_EQ(line->find('\n'), line->size() - 1) << "the break inside the text must be escaped";
  EXPECT_EQ(Event::parse(*line)["message"], "두 줄\n메시지");
}

TEST(EventLine, RefusesNonFiniteNumbersAnywhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(eventLine(Event{{"event", "frame"}, {"t", nan}}));
  EXPECT_FALSE(eventLine(Event{{"event", "frame"}, {"t", -inf}}));
  EXPECT_FALSE(eventLine(
      Event{{"event", "frame"}, {"sensitive", Event::array({Event{{"box", {0.1, inf, 0, 0}}}})}}));
  EXPECT_TRUE(eventLine(Event{{"event", "frame"}, {"t", nullptr}}));
}

TEST(EventLine, RefusesInvalidUtf8InValuesAndKeys) {
  EXPECT_FALSE(eventLine(Event{{"event", "frame"}, {"text", std::string("ab\xff")}}));
  EXPECT_FALSE(eventLine(Event{{"event", "frame"}, {std::string("\xc3"), 1}}));
  EXPECT_FALSE(eventLine(Event{{"event", "frame"}, {"text", std::string("\xed\xa0\x80")}}));
  EXPECT_TRUE(eventLine(Event{{"event", "frame"}, {"text", "이메일 ✓ 😀"}}));
}

TEST(EventLine, NumbersAsTheParentReadsThem) {
  const auto line = eventLine(Event{{"t", roundToMillis(1.23456)},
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
