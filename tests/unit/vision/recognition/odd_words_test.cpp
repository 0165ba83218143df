// Latin words read as a jumble inside a Hangul line, read again on their own.
#include "vision/recognition/odd_words.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace otter::recognition {
namespace {

using platform::EngineLine;
using platform::EngineSymbol;
using platform::GrayView;

TEST(OddWords, JumblesAreToldFromWordsAddressesAndCode) {
  struct Case {
    std::u16string word;
    bool misread;
  };
  const std::vector<Case> cases{
      {u"100066@01[6「08*.<0.1「", true},
      {u"ab「c」d", true},
      {u"x]*<{y", true},
      {u"finance@otterpay.co.kr", false},
      {u"https://api.example.com/v2?id=7&x=1", false},
      {u"std::vector<int>", false},  // code: a pair of signs in a long word
      {u"영수증은「」", false},      // Hangul is what the line's language reads well
      // An address after Hangul read with a stray letter of the Hangul alphabet in it.
      {u"\u3141kim.m1nsu@ex\u00bbmple.com", true},
      {u"\u3141\u3134kim.minsu@example.com", true},
      {u"\u3141kim.minsu@example.com", false},    // one stray letter alone: nothing to mend
      {u"a「」", false},                          // too short to tell
      {u"\u2018Zq8Lm3Xw7Rt2Vb9Kd\u2019", false},  // typographic quotes
      {u"********", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(looksMisread(c.word), c.misread) << std::string(c.word.begin(), c.word.end());
}

// An engine that answers every read with what `answer` makes of the image's width.
class StandIn final : public platform::LineEngine {
 public:
  std::function<std::vector<EngineLine>(int width)> answer;
  std::vector<int> widths;
  std::vector<EngineLine> read(const GrayView& line) override {
    widths.push_back(line.width);
    return answer(line.width);
  }
};

// A line of one-unit symbols, each `advance` pixels wide, the words separated by one space.
EngineLine lineOf(const std::u16string& text, int advance, float confidence) {
  EngineLine line;
  line.text = text + u" ";
  int x = 0;
  for (char16_t c : text) {
    if (c != u' ')
      line.symbols.push_back({std::u16string(1, c), {x, 2, advance - 1, 20}, confidence});
    x += advance;
  }
  line.box = {0, 2, x, 20};
  return line;
}

TEST(OddWords, AJumbleReadAloneReplacesTheWordWithItsBoxesInTheLine) {
  std::vector<std::uint8_t> pixels(400 * 30, 255);
  const GrayView image{pixels.data(), 400, 30};
  // "가 1「0*「 나": the jumble takes symbols 2 to 6, x from 20 to 70.
  std::vector<EngineLine> lines{lineOf(u"가 1「0*「 나", 10, 60)};
  StandIn engine;
  engine.answer = [](int width) {
    EngineLine alone = lineOf(u"abc", 6, 90);
    alone.symbols[0].box.x = width / 4;
    return std::vector<EngineLine>{alone};
  };
  readOddWordsAlone(engine, image, lines);
  ASSERT_EQ(engine.widths.size(), 1u);
  const EngineLine& line = lines.front();
  EXPECT_EQ(line.text, u"가 abc 나 ");
  ASSERT_EQ(line.symbols.size(), 5u);
  EXPECT_EQ(line.symbols[1].text, u"a");
  // The crop began half way between the symbol before and the word: at 14.
  EXPECT_EQ(line.symbols[1].box.x, 14 + engine.widths[0] / 4);
  EXPECT_EQ(line.symbols[4].text, u"나");
  EXPECT_EQ(line.symbols[4].box.x, 80);
}

TEST(OddWords, AJumbleRightAfterHangulIsReadAloneWithoutTheHangul) {
  std::vector<std::uint8_t> pixels(400 * 30, 255);
  const GrayView image{pixels.data(), 400, 30};
  // "메일:" then the jumble with no space: only "1「0*「" (x from 30 to 80) is read again.
  std::vector<EngineLine> lines{lineOf(u"메일:1「0*「", 10, 60)};
  StandIn engine;
  engine.answer = [](int) { return std::vector<EngineLine>{lineOf(u"a@b.kr", 6, 90)}; };
  readOddWordsAlone(engine, image, lines);
  ASSERT_EQ(engine.widths.size(), 1u);
  EXPECT_LE(engine.widths[0], 60);
  EXPECT_EQ(lines.front().text, u"메일:a@b.kr ");
}

TEST(OddWords, AReadingNoBetterAloneIsNotTaken) {
  std::vector<std::uint8_t> pixels(400 * 30, 255);
  const GrayView image{pixels.data(), 400, 30};
  const std::vector<EngineLine> asRead{lineOf(u"가 1「0*「 나", 10, 60)};
  StandIn engine;
  for (const EngineLine& answer : {lineOf(u"1「0*「", 10, 95), lineOf(u"abc", 10, 40)}) {
    std::vector<EngineLine> lines = asRead;
    engine.answer = [&](int) { return std::vector<EngineLine>{answer}; };
    readOddWordsAlone(engine, image, lines);
    EXPECT_EQ(lines.front().text, asRead.front().text);
    EXPECT_EQ(lines.front().symbols.size(), asRead.front().symbols.size());
  }
  // Lines without a jumble cost no read.
  engine.widths.clear();
  std::vector<EngineLine> plain{lineOf(u"영수증은 finance@otterpay.co.kr 로", 10, 60)};
  readOddWordsAlone(engine, image, plain);
  EXPECT_TRUE(engine.widths.empty());
}

}  // namespace
}  // namespace otter::recognition
