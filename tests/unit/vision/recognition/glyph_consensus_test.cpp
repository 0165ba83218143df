// Doubtful characters of monospaced text settled by the glyphs read with confidence elsewhere in
// the picture.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vision/recognition/glyph_consensus.h"

namespace otter::recognition {
namespace {

constexpr int kGlyphWidth = 6;
constexpr int kGlyphHeight = 10;

// Shapes drawn row by row, "#" for ink.
bool drawn(const std::array<const char*, kGlyphHeight>& rows, int x, int y) {
  return rows[static_cast<std::size_t>(y)][x] == '#';
}

// A made-up font: every character has its own fixed pattern of ink, but for O, a ring, and 0,
// the same ring with a dot inside (as code fonts mark their zero), and 5 and S, drawn as such.
bool inkOf(char16_t c, int x, int y) {
  if (c == u'5')
    return drawn({"######", "#.....", "#.....", "#####.", ".....#", ".....#", ".....#", ".....#",
                  "#....#", ".####."},
                 x, y);
  if (c == u'S')
    return drawn({"..###.", ".#...#", "#.....", "#.....", ".####.", ".....#", ".....#", ".....#",
                  "#....#", ".####."},
                 x, y);
  if (c == u'+')
    return drawn({"......", "......", "......", "..#...", "..#...", "#####.", "..#...", "..#...",
                  "......", "......"},
                 x, y);
  if (c == u'O' || c == u'0') {
    const bool ring = ((x == 0 || x == kGlyphWidth - 1) && y >= 1 && y <= kGlyphHeight - 2) ||
                      ((y == 0 || y == kGlyphHeight - 1) && x >= 1 && x <= kGlyphWidth - 2);
    const bool dot = c == u'0' && (x == 2 || x == 3) && (y == 4 || y == 5);
    return ring || dot;
  }
  std::uint32_t h = 2166136261u ^ c;
  h = (h ^ static_cast<std::uint32_t>(x * 31 + y * 7)) * 16777619u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 1) != 0;
}

// One symbol of a reading: the character read, its cell (fractions put a box off centre) and
// the recogniser's confidence.
struct Read {
  char16_t label;
  double cell;
  float confidence = 99;
};

// In a font of sized letters, ascenders rise from row 0, capitals and digits from row 2 and small
// letters from row 4; below that, each keeps its pattern.
int topOf(char16_t c) {
  if (std::u16string_view(u"bdfhkl").find(c) != std::u16string_view::npos) return 0;
  if (c >= u'a' && c <= u'z') return 4;
  return 2;
}

struct Page {
  bool sized = false;  // letters of three heights instead of one
  GrayImage picture{640, 200, 255};
  std::vector<LineReading> readings;
  std::vector<PixelRect> lines;

  // Draws `shown` in cells of `advance` pixels from x = 20 at row `top`, and records the
  // recogniser's reading of it.
  void line(const std::u16string& shown, int top, const std::vector<Read>& read,
            double advance = 8) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const int left = 20 + static_cast<int>(static_cast<double>(i) * advance) + 1;
      for (int y = 0; y < kGlyphHeight; ++y)
        for (int x = 0; x < kGlyphWidth; ++x)
          if (inkOf(shown[i], x, y) && (!sized || y >= topOf(shown[i])))
            picture.at(left + x, top + y) = 20;
    }
    LineReading reading;
    for (const Read& r : read) {
      RecognizedText::Symbol symbol;
      symbol.begin = static_cast<int>(reading.text.string.size());
      symbol.end = symbol.begin + 1;
      reading.text.string += r.label;
      reading.text.symbols.push_back(symbol);
      const double centre = 20 + r.cell * advance + advance / 2;
      reading.spans.push_back({centre - 3, centre + 3});
      reading.confidences.push_back(r.confidence);
    }
    readings.push_back(std::move(reading));
    lines.push_back(
        {20, top, static_cast<int>(static_cast<double>(shown.size()) * advance), kGlyphHeight});
  }

  // The reading of `shown` exactly as drawn, all of it confident.
  void confidentLine(const std::u16string& shown, int top, double advance = 8) {
    std::vector<Read> read;
    for (std::size_t i = 0; i < shown.size(); ++i)
      read.push_back({shown[i], static_cast<double>(i)});
    line(shown, top, read, advance);
  }

  void settle() {
    std::vector<LineOnPicture> sources;
    for (std::size_t i = 0; i < readings.size(); ++i) sources.push_back({lines[i], &readings[i]});
    settleByLikeGlyphs(picture, sources);
  }
};

// Reads `shown` with the given changes: {index, label, confidence}.
std::vector<Read> readAs(const std::u16string& shown, const std::vector<Read>& changes) {
  std::vector<Read> read;
  for (std::size_t i = 0; i < shown.size(); ++i) read.push_back({shown[i], static_cast<double>(i)});
  for (const Read& change : changes) {
    Read& r = read.at(static_cast<std::size_t>(change.cell));
    r.label = change.label;
    r.confidence = change.confidence;
  }
  return read;
}

const std::u16string kReference = u"abcdefgh8Bxyzqrstuvw";
const std::u16string kToken = u"mnop8kxrstuvwabc";

TEST(GlyphConsensus, DoubtfulLookAlikeTakesTheCharacterItsGlyphMatches) {
  Page page;
  page.confidentLine(kReference, 20);
  // The token shows an 8 (cell 4) that the recogniser doubts and reads as B.
  page.line(kToken, 60, readAs(kToken, {{u'B', 4, 90}}));
  page.settle();
  EXPECT_EQ(page.readings[1].text.string, kToken);
  EXPECT_EQ(page.readings[0].text.string, kReference);
}

TEST(GlyphConsensus, ConfidentAndMatchingReadingsStay) {
  Page page;
  page.confidentLine(kReference, 20);
  // Doubtful but right: its glyph is the x it was read as.
  page.line(kToken, 60, readAs(kToken, {{u'x', 6, 80}}));
  // Confident and wrong: no glyph evidence overrules a sure reading.
  page.line(kToken, 100, readAs(kToken, {{u'B', 4, 99}}));
  page.settle();
  EXPECT_EQ(page.readings[1].text.string, kToken);
  EXPECT_EQ(page.readings[2].text.string, u"mnopBkxrstuvwabc");
}

TEST(GlyphConsensus, NothingChangesWithoutAReferenceInTheSameFontSize) {
  Page page;
  // The references are set with a wider advance: another font size.
  page.confidentLine(kReference, 20, 10);
  page.line(kToken, 60, readAs(kToken, {{u'B', 4, 90}}));
  // A doubtful glyph unlike every glyph of its size stays as read.
  const std::u16string other = u"mnopQkxrstuvwabc";
  page.line(other, 100, readAs(other, {{u'O', 4, 90}}));
  page.settle();
  EXPECT_EQ(page.readings[1].text.string, u"mnopBkxrstuvwabc");
  EXPECT_EQ(page.readings[2].text.string, u"mnopOkxrstuvwabc");
}

TEST(GlyphConsensus, OneGlyphReadTwiceLosesTheReadingItDoesNotMatch) {
  Page page;
  page.confidentLine(kReference, 20);
  // The 8 in cell 4 came out as "B8": two symbols less than half a cell apart.
  std::vector<Read> read;
  for (std::size_t i = 0; i < kToken.size(); ++i) {
    if (i == 4) {
      read.push_back({u'B', 3.8, 90});
      read.push_back({u'8', 4.1, 91});
    } else {
      read.push_back({kToken[i], static_cast<double>(i)});
    }
  }
  page.line(kToken, 60, read);
  page.settle();
  const LineReading& r = page.readings[1];
  EXPECT_EQ(r.text.string, kToken);
  // Symbols, spans and confidences stay in step and the later offsets moved back by one.
  ASSERT_EQ(r.text.symbols.size(), kToken.size());
  ASSERT_EQ(r.spans.size(), kToken.size());
  ASSERT_EQ(r.confidences.size(), kToken.size());
  for (std::size_t i = 0; i < kToken.size(); ++i) {
    EXPECT_EQ(r.text.symbols[i].begin, static_cast<int>(i));
    EXPECT_EQ(r.text.symbols[i].end, static_cast<int>(i) + 1);
  }
  EXPECT_FLOAT_EQ(r.confidences[4], 91);
  EXPECT_NEAR(r.spans[5].centre(), 20 + 5 * 8 + 4, 1e-9);
}

TEST(GlyphConsensus, AGlyphReadTwiceAlikeOrWithAStrokeSignIsReadOnce) {
  // "88" and "]8" for the 8 in cell 4.
  for (const char16_t extra : {u'8', u']'}) {
    Page page;
    page.confidentLine(kReference, 20);
    std::vector<Read> read;
    for (std::size_t i = 0; i < kToken.size(); ++i) {
      if (i == 4) read.push_back({extra, 3.8, 90});
      read.push_back({kToken[i], i == 4 ? 4.1 : static_cast<double>(i)});
    }
    page.line(kToken, 60, read);
    page.settle();
    EXPECT_EQ(page.readings[1].text.string, kToken);
    EXPECT_EQ(page.readings[1].text.symbols.size(), kToken.size());
  }
}

TEST(GlyphConsensus, ProportionalTextIsLeftAlone) {
  Page page;
  page.confidentLine(kReference, 20);
  // Uneven spacing: not a monospaced line, so its cells cannot be told.
  std::vector<Read> read = readAs(kToken, {{u'B', 4, 90}});
  for (std::size_t i = 0; i < read.size(); ++i) read[i].cell += (i % 3) * 0.3;
  page.line(kToken, 60, read);
  page.settle();
  EXPECT_EQ(page.readings[1].text.string, u"mnopBkxrstuvwabc");
}

TEST(GlyphConsensus, AConfidentMisreadingElsewhereDoesNotOutvoteTheMajority) {
  Page page;
  page.confidentLine(kReference, 20);
  page.confidentLine(u"qrst8uvwxyzabcde", 40);
  page.confidentLine(u"abcd8efghxyzqrst", 60);
  // Elsewhere the recogniser was sure of a B where the picture shows an 8.
  const std::u16string poisoned = u"uvwx8yzabcdefghq";
  page.line(poisoned, 80, readAs(poisoned, {{u'B', 4, 99}}));
  page.line(kToken, 100, readAs(kToken, {{u'B', 4, 90}}));
  page.settle();
  EXPECT_EQ(page.readings[4].text.string, kToken);
}

// A confident reading gives way only to several glyphs that are the same as its own and carry
// another character, when none carries its own.
TEST(GlyphConsensus, ConfidentReadingGivesWayOnlyToSeveralLikeGlyphs) {
  for (const int likes : {2, 3}) {
    Page page;
    const std::vector<std::u16string> others{u"abcd8efghxyzqrst", u"qrst8uvwxyzabcde",
                                             u"uvwx8yzabcdefghq"};
    for (int i = 0; i < likes; ++i)
      page.confidentLine(others[static_cast<std::size_t>(i)], 20 + 20 * i);
    // A token: letters and digits.
    const std::u16string token = u"m2op8kxrstuvwab7";
    page.line(token, 100, readAs(token, {{u'B', 4, 99}}));
    page.settle();
    EXPECT_EQ(page.readings.back().text.string, likes >= 3 ? token : u"m2opBkxrstuvwab7")
        << likes << " like glyphs";
  }
}

// Like glyphs carrying a character count for less when most glyphs read as that character are
// another glyph: there the like ones are the recogniser's few misreadings (an l read as 1 here and
// there, where the real 1 looks different).
TEST(GlyphConsensus, LikeGlyphsOfACharacterThatMostlyLooksDifferentCountLess) {
  Page page;
  page.confidentLine(u"abcdlefghxyzqrst", 20);
  page.confidentLine(u"qrstluvwxyzabcde", 40);
  page.line(u"uvwxlyzabcdefghq", 60, readAs(u"uvwxlyzabcdefghq", {{u'1', 4, 99}}));
  page.line(u"bcdelfghxyzqrstu", 80, readAs(u"bcdelfghxyzqrstu", {{u'1', 4, 99}}));
  page.confidentLine(u"1cde1ghx1zqr1tuv", 100);
  // The token shows an l that the recogniser doubts and reads as 1: two like glyphs say l, two
  // say 1, but four more 1s are another glyph.
  const std::u16string token = u"m2oplkxrstuvwab7";
  page.line(token, 140, readAs(token, {{u'1', 4, 90}}));
  page.settle();
  EXPECT_EQ(page.readings.back().text.string, token);
}

// A confident reading gives way to one closely like glyph of another character when its own
// character's references mostly look different and the other's mostly look like it.
TEST(GlyphConsensus, ConfidentReadingGivesWayWhenItsCharacterLooksDifferent) {
  // What a confident reference line shows in cell 4 and what the recogniser read there (glyphs
  // of about as much ink as the B, so that they are compared at all).
  struct Shown {
    char16_t glyph;
    char16_t read;
  };
  struct Case {
    const char* what;
    std::vector<Shown> references;
    bool settled;
  };
  const std::vector<Case> cases{
      {"the 8s look different, the one B is the same glyph",
       {{u'B', u'B'}, {u'8', u'8'}, {u'8', u'8'}},
       true},
      {"the B like it is a misreading among Bs that look different",
       {{u'B', u'B'}, {u'Z', u'B'}, {u'Z', u'B'}, {u'8', u'8'}, {u'8', u'8'}},
       false},
      {"an 8 elsewhere is the same glyph too", {{u'B', u'B'}, {u'B', u'8'}}, false},
  };
  const std::vector<std::u16string> fillers{u"abcd?efghxyzqrst", u"qrst?uvwxyzabcde",
                                            u"uvwx?yzabcdefghq", u"bcde?fghxyzqrstu",
                                            u"cdef?ghxyzqrstuv"};
  for (const Case& c : cases) {
    Page page;
    for (std::size_t i = 0; i < c.references.size(); ++i) {
      std::u16string shown = fillers.at(i);
      shown[4] = c.references[i].glyph;
      page.line(shown, 20 + 20 * static_cast<int>(i),
                readAs(shown, {{c.references[i].read, 4, 99}}));
    }
    // A token showing a B that the recogniser is sure is an 8.
    const std::u16string token = u"m2opBkxrstuvwab7";
    page.line(token, 160, readAs(token, {{u'8', 4, 99}}));
    page.settle();
    EXPECT_EQ(page.readings.back().text.string, c.settled ? token : u"m2op8kxrstuvwab7") << c.what;
  }
}

TEST(GlyphConsensus, BoxesOffInPairsStillPlaceTheLine) {
  Page page;
  page.confidentLine(kReference, 20);
  // A long token whose recogniser boxes sit off by three tenths of a cell here and there, to
  // either side (one pitch short, the next long), as happens with long unspaced tokens.
  const std::u16string token = u"mnop8kxrstuvwabcdefghqrstuvwxyzab";
  std::vector<Read> read = readAs(token, {{u'B', 4, 90}});
  for (std::size_t i = 2; i < read.size(); i += 4) read[i].cell += (i / 4) % 2 ? -0.3 : 0.3;
  page.line(token, 60, read);
  page.settle();
  EXPECT_EQ(page.readings[1].text.string, token);
}

TEST(GlyphConsensus, AMarkedZeroTellsZeroFromO) {
  Page page;
  // Confidently read the wrong way round: the dotted ring is a zero and the empty one an O.
  const std::u16string shown = u"mnop0kxrstOvwabcQ";
  page.line(shown, 20, readAs(shown, {{u'O', 4, 99}, {u'0', 10, 99}, {u'O', 16, 99}}));
  page.settle();
  // The glyph read as O that is no ring at all (a Q here) stays as read.
  EXPECT_EQ(page.readings[0].text.string, u"mnop0kxrstOvwabcO");
}

TEST(GlyphConsensus, ZerosWithoutAMarkStayAsRead) {
  Page page;
  // A font whose zero is an empty ring, like its O: nothing tells them apart.
  const std::u16string shown = u"mnopOkxrstOvwabc";
  page.line(shown, 20, readAs(shown, {{u'0', 4, 99}}));
  page.settle();
  EXPECT_EQ(page.readings[0].text.string, u"mnop0kxrstOvwabc");
}

TEST(GlyphConsensus, TheCornerOfTheGlyphTellsFiveFromS) {
  Page page;
  // Both read with confidence the wrong way round.
  const std::u16string shown = u"mnop5kxrSt5vwabc";
  page.line(shown, 20, readAs(shown, {{u'S', 4, 99}, {u'5', 8, 99}}));
  page.settle();
  EXPECT_EQ(page.readings[0].text.string, shown);
}

TEST(GlyphConsensus, HeightsTellCaseTwinsAndLFromOne) {
  Page page;
  page.sized = true;
  // A small z read as Z, a capital X read as x and an l (as tall as the ascenders) read as 1;
  // the line holds enough capitals, small letters and ascenders to tell the heights.
  const std::u16string shown = u"AzEXmnrGhdlb1K";
  page.line(shown, 20, readAs(shown, {{u'Z', 1, 99}, {u'x', 3, 99}, {u'1', 10, 95}}));
  // Too few small letters to know the x-height: the twins stay as read.
  const std::u16string few = u"AzEXGKhdbTRm";
  page.line(few, 60, readAs(few, {{u'Z', 1, 99}}));
  page.settle();
  EXPECT_EQ(page.readings[0].text.string, shown);
  EXPECT_EQ(page.readings[1].text.string, u"AZEXGKhdbTRm");
}

TEST(GlyphConsensus, ATReadForAFloatingPlusIsAPlus) {
  Page page;
  page.sized = true;
  const std::u16string shown = u"AB+CDxyztEFGHmnK";
  page.line(shown, 20, readAs(shown, {{u't', 2, 99}}));
  page.settle();
  // The + read as t becomes a +; the t that stands on the baseline stays.
  EXPECT_EQ(page.readings[0].text.string, shown);
}

TEST(GlyphDistance, SameGlyphAnywhereNearIsZeroAndDisjointInkIsOne) {
  GlyphSample a{10, 14, std::vector<float>(140, 0.0f)};
  for (int y = 3; y < 11; ++y) a.ink[static_cast<std::size_t>(y) * 10 + 4] = 1;
  GlyphSample shifted{10, 14, std::vector<float>(140, 0.0f)};
  for (int y = 5; y < 13; ++y) shifted.ink[static_cast<std::size_t>(y) * 10 + 5] = 1;
  GlyphSample apart{10, 14, std::vector<float>(140, 0.0f)};
  for (int x = 1; x < 9; ++x) apart.ink[static_cast<std::size_t>(0) * 10 + x] = 1;
  EXPECT_DOUBLE_EQ(glyphDistance(a, a), 0);
  EXPECT_DOUBLE_EQ(glyphDistance(a, shifted), 0);
  EXPECT_GT(glyphDistance(a, apart), 0.8);
}

}  // namespace
}  // namespace otter::recognition
