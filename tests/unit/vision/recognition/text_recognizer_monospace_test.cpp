// Spaces that the recogniser puts inside tokens of monospaced text, and the spaces that must stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vision/recognition/text_regions.h"

namespace otter::recognition {
namespace {

// A reading of `text` as the recogniser would give it: one symbol per non-space character.
// `cells` gives each symbol's character cell (advance `advance` pixels, ink `ink` pixels wide,
// centred in the cell), so the picture's own spacing can differ from the text's spaces.
LineReading reading(const std::u16string& text, const std::vector<double>& cells,
                    double advance = 8, double ink = 6) {
  LineReading r;
  r.text.string = text;
  r.text.confidence = 0.5f;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u' ') continue;
    const double centre = 100 + cells.at(next++) * advance + advance / 2;
    RecognizedText::Symbol symbol;
    symbol.begin = static_cast<int>(i);
    symbol.end = symbol.begin + 1;
    symbol.box = {centre / 1000, 0.5, ink / 1000, 0.02};
    r.text.symbols.push_back(symbol);
    r.spans.push_back({centre - ink / 2, centre + ink / 2});
    r.confidences.push_back(99);
  }
  EXPECT_EQ(next, cells.size()) << "one cell per symbol";
  return r;
}

// Cells 0, 1, 2, ... for every non-space character, as if the picture had no gap anywhere.
std::vector<double> packed(const std::u16string& text) {
  std::vector<double> cells;
  for (char16_t c : text)
    if (c != u' ') cells.push_back(static_cast<double>(cells.size()));
  return cells;
}

// Cells of `text` set in a monospaced font exactly as written: a space takes a cell too.
std::vector<double> asWritten(const std::u16string& text) {
  std::vector<double> cells;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != u' ') cells.push_back(static_cast<double>(i));
  return cells;
}

TEST(MonospaceLines, SpaceBetweenNeighbouringCellsIsRemoved) {
  // The picture shows one unbroken token; the recogniser split it twice.
  const std::u16string read = u"ghp_R7kT2mQx9LbV4nZc8WpY 3sHd6FgJ 1aKe5Uo0";
  LineReading r = reading(read, packed(read));
  closeFalseSpaces(r);
  EXPECT_EQ(r.text.string, u"ghp_R7kT2mQx9LbV4nZc8WpY3sHd6FgJ1aKe5Uo0");
  // Symbols follow their characters to the new offsets and keep their boxes.
  ASSERT_EQ(r.text.symbols.size(), r.text.string.size());
  for (std::size_t i = 0; i < r.text.symbols.size(); ++i) {
    EXPECT_EQ(r.text.symbols[i].begin, static_cast<int>(i));
    EXPECT_EQ(r.text.symbols[i].end, static_cast<int>(i) + 1);
  }
  EXPECT_DOUBLE_EQ(r.text.symbols.back().box.x, (100 + 39 * 8 + 4) / 1000.0);
}

TEST(MonospaceLines, RealSpacesStay) {
  // Spaces the picture shows (a cell of their own), next to one the recogniser made up.
  const std::u16string written = u"db_password = \"Mango!Tree42\"";
  LineReading r = reading(u"db_password = \"Mango! Tree42\"", asWritten(written));
  closeFalseSpaces(r);
  EXPECT_EQ(r.text.string, written);

  // Every space of an ordinary monospaced line is real.
  for (const std::u16string& line :
       {std::u16string(u"ops@build-01:~/billing$ ping -c 1 192.168.35.17"),
        std::u16string(u"api_key: Zq8Lm3Xw7Rt2 owner: ops@otterlabs.kr"),
        std::u16string(u"export  AWS_KEY=AKIAQ7RZ4XN2LK5TW3PB  # two spaces")}) {
    LineReading plain = reading(line, asWritten(line));
    closeFalseSpaces(plain);
    EXPECT_EQ(plain.text.string, line);
  }
}

TEST(MonospaceLines, ProportionalTextIsLeftAlone) {
  // Letters of very different widths: no common advance, so nothing is judged, even where two
  // words stand close together.
  const std::u16string read = u"Illuminating writing with mixed widths WWmmii";
  std::vector<double> cells;
  double x = 0;
  for (char16_t c : read) {
    if (c == u' ') {
      x += 0.2;  // narrow word spaces
      continue;
    }
    const double width = c == u'i' || c == u'l' || c == u'I' || c == u't' ? 0.35
                         : c == u'W' || c == u'm' || c == u'w'            ? 1.3
                                                                          : 0.8;
    cells.push_back(x + width / 2 - 0.5);
    x += width;
  }
  LineReading r = reading(read, cells);
  EXPECT_EQ(monospaceAdvance(r), 0);
  closeFalseSpaces(r);
  EXPECT_EQ(r.text.string, read);
}

// Cells of `text` set in a proportional sans-serif font, in units of an ordinary letter; a
// space takes half of one.
std::vector<double> proportional(const std::u16string& text) {
  const auto width = [](char16_t c) {
    switch (c) {
      case u'I':
      case u'J':
      case u'i':
      case u'j':
      case u'l':
      case u'.':
      case u':':
      case u'!':
        return 0.45;
      case u'f':
      case u't':
      case u'r':
        return 0.6;
      case u'M':
      case u'W':
      case u'm':
      case u'w':
        return 1.35;
      case u'D':
      case u'G':
      case u'O':
      case u'Q':
      case u'U':
      case u'H':
      case u'N':
        return 1.2;
      case u'E':
      case u'F':
      case u'L':
      case u'T':
      case u'P':
      case u'Y':
        return 0.95;
      case u' ':
        return 0.5;
      default:
        return c >= u'A' && c <= u'Z' ? 1.05 : 0.95;
    }
  };
  std::vector<double> cells;
  double x = 0;
  for (char16_t c : text) {
    if (c != u' ') cells.push_back(x + width(c) / 2 - 0.5);
    x += width(c);
  }
  return cells;
}

TEST(MonospaceLines, EvenProportionalTextKeepsItsSpaces) {
  // Capitals, and most small letters, come close to one width in a proportional font, but its
  // word spaces are narrower than a letter: they must not be taken for invented ones.
  for (const std::u16string& line : {std::u16string(u"OTTER PAY ACCOUNT NUMBER AND KEYS"),
                                     std::u16string(u"Server Access Keys For Deployment")}) {
    LineReading r = reading(line, proportional(line));
    closeFalseSpaces(r);
    EXPECT_EQ(r.text.string, line);
  }
}

TEST(MonospaceLines, DigitsAloneDoNotMakeALineMonospaced) {
  // Proportional fonts give all digits one width; a card number's spaces are narrower than a
  // digit and must stay.
  const std::u16string read = u"5412 7534 0021 4479 0000 1111 2222 3333";
  std::vector<double> cells;
  double x = 0;
  for (char16_t c : read) {
    if (c == u' ') {
      x += 0.45;
      continue;
    }
    cells.push_back(x);
    x += 1;
  }
  LineReading r = reading(read, cells);
  EXPECT_EQ(monospaceAdvance(r), 0);
  closeFalseSpaces(r);
  EXPECT_EQ(r.text.string, read);
}

TEST(MonospaceLines, ShortLinesGiveTooLittleEvidence) {
  const std::u16string read = u"ops@build-01: ~";
  LineReading r = reading(read, packed(read));
  closeFalseSpaces(r);
  EXPECT_EQ(r.text.string, read);
}

TEST(MonospaceLines, AMisplacedBoxIsJudgedByItsNeighbours) {
  const std::u16string read = u"SLACK_KEY=xoxb-2841937465-7730218846-Kq8Tz R3mVx5WnB2";
  std::vector<double> cells = packed(read);
  // The symbol after the space got a box far to the left: the neighbours on either side are
  // still three cells apart, so the space goes.
  const std::size_t after = read.find(u' ');  // symbol index of the 'R' after the space
  cells[after] = 3;
  LineReading r = reading(read, cells);
  closeFalseSpaces(r);
  EXPECT_EQ(r.text.string, u"SLACK_KEY=xoxb-2841937465-7730218846-Kq8TzR3mVx5WnB2");

  // The same misplaced box beside a real space (four cells between the neighbours) keeps it.
  const std::u16string spaced = u"SLACK_KEY=xoxb-2841937465-7730218846-Kq8Tz R3mVx5WnB2";
  std::vector<double> real = asWritten(spaced);
  real[after] = 3;
  LineReading kept = reading(spaced, real);
  closeFalseSpaces(kept);
  EXPECT_EQ(kept.text.string, spaced);
}

// The ink of glyphs standing in `cells` (as `reading` places them), at picture scale.
LineReading::Ink inkAt(const std::vector<double>& cells, double advance = 8, double ink = 6) {
  LineReading::Ink out;
  out.columns.assign(1000, {});
  for (double cell : cells) {
    const double centre = 100 + cell * advance + advance / 2;
    for (int x = static_cast<int>(centre - ink / 2); x < static_cast<int>(centre + ink / 2); ++x)
      out.columns[static_cast<std::size_t>(x)] = {2, 9};
  }
  return out;
}

TEST(MonospaceLines, AMisplacedBoxBesideASpaceIsJudgedByTheInk) {
  // The two symbols after the space got boxes on the full stop's cell, so neither the pair nor
  // their neighbours are where the spaces say; the picture shows whether the cell is blank.
  const std::u16string read = u"SESSION_JWT=eyJyb2xlIjoiYWRtaW4i fQ.Xq3vT8bN2kR7mW4pL9sD6";
  const std::size_t after = read.find(u' ');  // symbol index of the 'f' after the space
  const auto misplaced = [&](std::vector<double> cells) {
    cells[after] = cells[after + 1] = cells[after + 2];
    return cells;
  };
  LineReading joined = reading(read, misplaced(packed(read)));
  joined.ink = inkAt(packed(read));
  closeFalseSpaces(joined);
  EXPECT_EQ(joined.text.string, u"SESSION_JWT=eyJyb2xlIjoiYWRtaW4ifQ.Xq3vT8bN2kR7mW4pL9sD6");

  LineReading kept = reading(read, misplaced(asWritten(read)));
  kept.ink = inkAt(asWritten(read));
  closeFalseSpaces(kept);
  EXPECT_EQ(kept.text.string, read);
}

TEST(MonospaceLines, InkGapsAreMeasuredInPicturePixels) {
  LineReading::Ink ink;
  ink.originX = 50;
  ink.scale = 2;  // two columns a picture pixel
  for (bool inked : {true, false, false, false, false, true, false, false, true})
    ink.columns.push_back(inked ? LineReading::Ink::Column{0, 3} : LineReading::Ink::Column{});
  EXPECT_DOUBLE_EQ(ink.widestGap(50, 60), 2);  // columns 1..4
  EXPECT_DOUBLE_EQ(ink.widestGap(52, 60), 1);  // from column 4: columns 6 and 7
  EXPECT_DOUBLE_EQ(ink.widestGap(0, 10), 0);   // left of the line
}

TEST(MonospaceLines, LookAlikesAreSettledByAConfidentSecondReading) {
  const std::u16string read = u"STRIPE_KEY=sk_live_S1Hb7QxZ9mK2vR4tW8 ping";
  // Symbol indices: no space comes before the S, one before the g.
  const std::size_t s = read.find(u"S1");
  const std::size_t g = read.find(u"ping") + 3 - 1;
  struct Case {
    const char* name;
    std::u16string other;  // the second reading
    float ours;            // confidence of our S and g
    float theirs;          // confidence of the other reading's characters there
    std::u16string expected;
  };
  const std::u16string fixed = u"STRIPE_KEY=sk_live_51Hb7QxZ9mK2vR4tW8 ping";
  const std::vector<Case> cases{
      {"doubted letter, confident digit", u"STRIPE_KEY=sk_live_51Hb7QxZ9mK2vR4tW8 pino", 91, 97,
       fixed},
      {"confident letter stays", u"STRIPE_KEY=sk_live_51Hb7QxZ9mK2vR4tW8 pino", 96, 99, read},
      {"doubtful digit is no better", u"STRIPE_KEY=sk_live_51Hb7QxZ9mK2vR4tW8 pino", 91, 93, read},
      {"split differently", u"STRIPE_KEY=sk_live_ 51Hb7QxZ9mK2vR4tW8 pino", 91, 97, read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineReading ours = reading(read, asWritten(read));
    ours.confidences[s] = c.ours;
    ours.confidences[g] = c.ours;
    LineReading other = reading(c.other, asWritten(read));
    for (float& confidence : other.confidences) confidence = c.theirs;
    const auto symbols = ours.text.symbols;
    settleLookAlikes(ours, other);
    // Letters never trade for letters (g and o), only digits for letters and back.
    EXPECT_EQ(ours.text.string, c.expected);
    ASSERT_EQ(ours.text.symbols.size(), symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i)
      EXPECT_EQ(ours.text.symbols[i].begin, symbols[i].begin);
  }
}

TEST(MonospaceLines, HeavierStrokesDarkenTheGreyOnly) {
  LineImage line;
  line.image = GrayImage(3, 1);
  line.image.pixels = {0, 128, 255};
  line.originX = 7;
  line.scale = 1.5;
  const LineImage heavy = withHeavierStrokes(line);
  EXPECT_EQ(heavy.image.pixels, (std::vector<std::uint8_t>{0, 64, 255}));
  EXPECT_EQ(heavy.originX, 7);
  EXPECT_EQ(heavy.scale, 1.5);
}

TEST(MonospaceLines, CurlyQuotesBecomePlainInMonospacedText) {
  // Code as the recogniser reads it: straight quotes come back typeset.
  const std::u16string read = u"db_password = \u201CMango!Tree42\u201D; user = \u2018ops\u2019";
  LineReading code = reading(read, asWritten(read));
  straightenQuotes(code);
  EXPECT_EQ(code.text.string, u"db_password = \"Mango!Tree42\"; user = 'ops'");
  EXPECT_EQ(code.text.symbols.size(), code.spans.size());

  // Typeset prose keeps its quotes: proportional letters are not one advance apart.
  const std::u16string prose = u"He said \u201Chello world\u201D to everybody here";
  std::vector<double> cells;
  double x = 0;
  for (char16_t c : prose) {
    if (c == u' ') {
      x += 0.4;
      continue;
    }
    cells.push_back(x);
    x += (c == u'i' || c == u'l' || c == u't') ? 0.45 : (c == u'w' || c == u'm') ? 1.3 : 0.9;
  }
  LineReading typeset = reading(prose, cells);
  straightenQuotes(typeset);
  EXPECT_EQ(typeset.text.string, prose);
}

TEST(MonospaceLines, BoxesPiledUpAfterAStretchedOneAreJudgedByTheInk) {
  // As the recogniser sometimes boxes a token: the glyph before the space gets a box over the
  // next nine cells, and the eight after the space all get a sliver at that box's end. No
  // neighbour is where the spaces say; the ink between the nearest good boxes decides.
  const std::u16string read = u"token = ghp_R7kT2mQx9LbV4nZc8WpY 3sHd6FgJ1a2Ro8Fn";
  const std::size_t y = read.find(u' ', 8) - 2;  // symbol index of the 'Y' (two spaces before)
  const auto mangle = [&](LineReading& r) {
    const double left = r.spans[y].left;
    const double end = r.spans[y + 9].left;
    r.spans[y] = {left, end};
    for (std::size_t k = y + 1; k <= y + 8; ++k) r.spans[k] = {end, end + 2};
  };
  LineReading joined =
      reading(read, asWritten(u"token = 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"));
  joined.ink = inkAt(asWritten(u"token = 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"));
  mangle(joined);
  closeFalseSpaces(joined);
  EXPECT_EQ(joined.text.string, u"token = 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");

  LineReading kept = reading(read, asWritten(read));
  kept.ink = inkAt(asWritten(read));
  mangle(kept);
  closeFalseSpaces(kept);
  EXPECT_EQ(kept.text.string, read);
}

}  // namespace
}  // namespace otter::recognition
