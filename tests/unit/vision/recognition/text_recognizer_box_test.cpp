#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vision/recognition/text_recognizer.h"

namespace otter::recognition {
namespace {

void expectRect(const NormalizedRect& actual, const NormalizedRect& expected) {
  EXPECT_DOUBLE_EQ(actual.x, expected.x);
  EXPECT_DOUBLE_EQ(actual.y, expected.y);
  EXPECT_DOUBLE_EQ(actual.width, expected.width);
  EXPECT_DOUBLE_EQ(actual.height, expected.height);
}

TEST(TextRecognizerUnionOf, CoversBothRectanglesWhateverTheirOrder) {
  const NormalizedRect a{0.1, 0.2, 0.1, 0.1};
  const NormalizedRect b{0.5, 0.0, 0.2, 0.1};
  expectRect(unionOf(a, b), {0.1, 0.0, 0.6, 0.3});
  expectRect(unionOf(b, a), {0.1, 0.0, 0.6, 0.3});
  expectRect(unionOf(a, a), a);
}

// "ab 𝐱c": a and b, a space without a symbol, a character outside the BMP (two code units) and c.
RecognizedText sample() {
  RecognizedText text;
  text.string = u"ab \U0001D431c";
  text.symbols = {{0, 1, {0.10, 0.5, 0.05, 0.10}},
                  {1, 2, {0.15, 0.5, 0.05, 0.12}},
                  {3, 5, {0.30, 0.4, 0.06, 0.10}},
                  {5, 6, {0.36, 0.5, 0.05, 0.10}}};
  return text;
}

struct RangeCase {
  const char* name;
  long long begin, end;
  std::optional<NormalizedRect> expected;
};

class BoundingBoxTest : public testing::TestWithParam<RangeCase> {};

TEST_P(BoundingBoxTest, IsTheUnionOfTheSymbolsSharingACodeUnit) {
  const RangeCase& c = GetParam();
  const auto box = sample().boundingBox(c.begin, c.end);
  ASSERT_EQ(box.has_value(), c.expected.has_value()) << c.name;
  if (box) expectRect(*box, *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, BoundingBoxTest,
    testing::Values(
        RangeCase{"first symbol", 0, 1, NormalizedRect{0.10, 0.5, 0.05, 0.10}},
        RangeCase{"two symbols", 0, 2, NormalizedRect{0.10, 0.5, 0.10, 0.12}},
        RangeCase{"space only", 2, 3, std::nullopt}, RangeCase{"empty range", 1, 1, std::nullopt},
        RangeCase{"reversed range", 4, 1, std::nullopt},
        RangeCase{"past the end", 6, 9, std::nullopt},
        RangeCase{"low surrogate alone", 4, 5, NormalizedRect{0.30, 0.4, 0.06, 0.10}},
        RangeCase{"high surrogate alone", 3, 4, NormalizedRect{0.30, 0.4, 0.06, 0.10}},
        RangeCase{"space and surrogate pair", 2, 5, NormalizedRect{0.30, 0.4, 0.06, 0.10}},
        RangeCase{"whole line", 0, 6, NormalizedRect{0.10, 0.4, 0.31, 0.22}},
        RangeCase{"range reaching before the text", -3, 1, NormalizedRect{0.10, 0.5, 0.05, 0.10}}),
    [](const testing::TestParamInfo<RangeCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(TextRecognizerBoundingBox, NothingWithoutSymbols) {
  RecognizedText text;
  text.string = u"abc";
  EXPECT_FALSE(text.boundingBox(0, 3).has_value());
}

}  // namespace
}  // namespace otter::recognition
