#include "platform/core/json_line.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace otter::platform {
namespace {

using nlohmann::json;

TEST(JsonLine, OneCompactLineEndingInLineFeed) {
  const auto line = jsonLine(json{{"event", "error"}, {"message", "두 줄\n메시지"}});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->back(), '\n');
  EXPECT_EQ(line->find('\n'), line->size() - 1) << "the break inside the text must be escaped";
  EXPECT_EQ(json::parse(*line)["message"], "두 줄\n메시지");
}

TEST(JsonLine, RefusesNonFiniteNumbersAnywhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(jsonLine(json{{"event", "frame"}, {"t", nan}}));
  EXPECT_FALSE(jsonLine(json{{"event", "frame"}, {"t", -inf}}));
  EXPECT_FALSE(jsonLine(
      json{{"event", "frame"}, {"sensitive", json::array({json{{"box", {0.1, inf, 0, 0}}}})}}));
  EXPECT_TRUE(jsonLine(json{{"event", "frame"}, {"t", nullptr}}));
}

TEST(JsonLine, RefusesInvalidUtf8InValuesAndKeys) {
  EXPECT_FALSE(jsonLine(json{{"event", "frame"}, {"text", std::string("ab\xff")}}));
  EXPECT_FALSE(jsonLine(json{{"event", "frame"}, {std::string("\xc3"), 1}}));
  EXPECT_FALSE(jsonLine(json{{"event", "frame"}, {"text", std::string("\xed\xa0\x80")}}));
  EXPECT_TRUE(jsonLine(json{{"event", "frame"}, {"text", "이메일 ✓ 😀"}}));
}

TEST(JsonLine, ErrorEventIsTheErrorObject) {
  EXPECT_EQ(jsonLine(errorEvent("녹화 실패\n(두 번째 줄)")),
            "{\"event\":\"error\",\"message\":\"녹화 실패\\n(두 번째 줄)\"}\n");
}

struct NumberCase {
  double value;
  const char* text;
};

TEST(JsonNumber, WholeValuesWithoutAFractionOthersAsTheyAre) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {1920, "1920"},
      {0, "0"},
      {-0.0, "0"},
      {-1280, "-1280"},
      {1440.5, "1440.5"},
      {0.25, "0.25"},
      {8.9e15, "8900000000000000"},
      // Past 2^53 not every whole value is exact; those stay floating-point numbers.
      {9.0e15, "9e+15"},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(jsonNumber(c.value).dump(), c.text) << c.value;
  EXPECT_TRUE(jsonNumber(1920).is_number_integer());
  EXPECT_TRUE(jsonNumber(inf).is_number_float());
  EXPECT_TRUE(jsonNumber(std::numeric_limits<double>::quiet_NaN()).is_number_float());
}

}  // namespace
}  // namespace otter::platform
