#include "vision/digit_group_gaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace otter::vision {
namespace {

using recognition::RecognizedText;

// A line read as `read`, its characters `advance` apart (normalised x) with `extra` more before
// the characters at `wideBefore`: what the picture shows between them.
RecognizedText line(std::u16string read, const std::vector<int>& wideBefore, double extra) {
  RecognizedText text;
  text.string = read;
  double x = 0.01;
  for (int i = 0; i < static_cast<int>(read.size()); ++i) {
    if (std::find(wideBefore.begin(), wideBefore.end(), i) != wideBefore.end()) x += extra;
    if (read[static_cast<std::size_t>(i)] != u' ') {
      text.symbols.push_back({i, i + 1, {x, 0.4, 0.008, 0.02}, 0.9f});
    }
    x += 0.01;  // 0.008 of digit, 0.002 between
  }
  return text;
}

TEST(DigitGroupGaps, SpacesComeBackWhereThePictureShowsThemAndTheNumberHolds) {
  const struct {
    const char* what;
    std::u16string read;
    std::vector<int> wide;
    double extra;
    std::u16string expected;
  } cases[] = {
      {"a card in fours",
       u"카드 5412753400214479 승인",
       {7, 11, 15},
       0.005,
       u"카드 5412 7534 0021 4479 승인"},
      {"a phone number", u"tel 01012345678", {7, 11}, 0.005, u"tel 010 1234 5678"},
      {"a Seoul number", u"0212345678", {2, 6}, 0.005, u"02 1234 5678"},
      {"no gap in the picture", u"5412753400214479", {}, 0, u"5412753400214479"},
      {"gaps narrower than a space", u"5412753400214479", {4, 8, 12}, 0.0015, u"5412753400214479"},
      {"the Luhn check fails", u"5412753400214478", {4, 8, 12}, 0.005, u"5412753400214478"},
      {"groups no card has", u"5412753400214479", {1, 8, 12}, 0.005, u"5412753400214479"},
      {"a phone whose last group is short", u"01012345678", {3, 8}, 0.005, u"01012345678"},
      {"a number inside a word", u"id5412753400214479", {6, 10, 14}, 0.005, u"id5412753400214479"},
  };
  for (const auto& c : cases) {
    const RecognizedText out = withDigitGroupGaps(line(c.read, c.wide, c.extra));
    EXPECT_EQ(out.string, c.expected) << c.what;
    // Every symbol still covers its own character.
    const RecognizedText in = line(c.read, c.wide, c.extra);
    ASSERT_EQ(out.symbols.size(), in.symbols.size()) << c.what;
    for (std::size_t i = 0; i < in.symbols.size(); ++i) {
      EXPECT_EQ(out.string.substr(static_cast<std::size_t>(out.symbols[i].begin), 1),
                in.string.substr(static_cast<std::size_t>(in.symbols[i].begin), 1))
          << c.what;
    }
  }
}

TEST(DigitGroupGaps, DigitsWithoutTheirOwnBoxesAreLeftAsRead) {
  RecognizedText text = line(u"5412753400214479", {4, 8, 12}, 0.005);
  text.symbols.erase(text.symbols.begin() + 5);
  EXPECT_EQ(withDigitGroupGaps(text).string, u"5412753400214479");
}

}  // namespace
}  // namespace otter::vision
