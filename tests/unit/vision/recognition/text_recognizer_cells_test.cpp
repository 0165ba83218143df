// Underscores and spaces of monospaced lines decided from the cells of the picture, on drawn ink:
// no engine needed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vision/recognition/symbol_confidence.h"
#include "vision/recognition/text_regions.h"

namespace otter::recognition {
namespace {

// The drawn lines: cells of kAdvance picture pixels from x = kLeft, glyph bodies on rows 2..9.
constexpr int kAdvance = 8;
constexpr int kLeft = 100;
constexpr int kBaseline = 9;
constexpr int kRows = 18;
constexpr int kPictureWidth = 1000;
constexpr int kPictureHeight = 100;

// Ink on rows [top, bottom] and columns [left, right] of a cell (columns may reach into the
// neighbouring cells: below 0 or past kAdvance - 1).
struct Rect {
  int top, bottom, left, right;
};

// A prepared line holding `rects` in the cell at kLeft, enlarged `scale` times (whole pixels).
LineImage drawnCell(const std::vector<Rect>& rects, int scale) {
  LineImage line;
  line.originX = kLeft - kAdvance;  // one cell either side for the neighbours
  line.scale = scale;
  line.image = GrayImage(3 * kAdvance * scale, kRows * scale, 255);
  for (const Rect& r : rects)
    for (int y = r.top * scale; y < (r.bottom + 1) * scale; ++y)
      for (int x = (kAdvance + r.left) * scale; x < (kAdvance + r.right + 1) * scale; ++x)
        line.image.at(x, y) = 0;
  return line;
}

struct CellCase {
  const char* name;
  std::vector<Rect> ink;
  CellContent expected;
};

TEST(MonospaceCells, AreBlankUnderscoresOrSomethingElse) {
  const std::vector<CellCase> cases{
      {"blank", {}, CellContent::blank},
      {"stroke right under the baseline", {{10, 10, 0, 7}}, CellContent::underscore},
      {"stroke on the baseline", {{9, 9, 0, 7}}, CellContent::underscore},
      {"stroke as low as descenders, two rows thick", {{12, 13, 0, 7}}, CellContent::underscore},
      {"stroke far under the line", {{16, 16, 0, 7}}, CellContent::other},
      {"stroke a little above the baseline", {{7, 7, 0, 7}}, CellContent::other},
      {"glyph", {{2, 9, 1, 6}}, CellContent::other},
      {"L: bar on the baseline, stem near the edge",
       {{2, 9, 1, 1}, {9, 9, 1, 6}},
       CellContent::other},
      {"stroke under a mark in the body", {{10, 10, 0, 7}, {5, 5, 3, 4}}, CellContent::other},
      {"full stop", {{8, 9, 3, 4}}, CellContent::other},
      {"stroke under half the cell", {{10, 10, 0, 3}}, CellContent::other},
      {"neighbours reaching in, middle blank", {{2, 9, -3, 0}, {2, 9, 7, 10}}, CellContent::blank},
      {"stroke with a neighbour reaching in",
       {{10, 10, 0, 7}, {2, 9, -3, 0}},
       CellContent::underscore},
  };
  for (const int scale : {1, 2}) {
    for (const CellCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at scale " << scale);
      const LineReading::Ink ink = inkOf(drawnCell(c.ink, scale));
      const double baseline = (kBaseline + 1) * scale - 1;  // the last row of the bodies
      EXPECT_EQ(cellContent(ink, kLeft + kAdvance / 2.0, kAdvance, baseline), c.expected);
    }
  }
}

TEST(MonospaceCells, InkRecordsTheFirstAndLastRowOfEachColumn) {
  LineImage line = drawnCell({{2, 9, 1, 1}, {11, 12, 3, 5}}, 1);
  line.originY = 40;
  const LineReading::Ink ink = inkOf(line);
  EXPECT_EQ(ink.originX, kLeft - kAdvance);
  EXPECT_EQ(ink.originY, 40);
  ASSERT_EQ(ink.columns.size(), static_cast<std::size_t>(3 * kAdvance));
  EXPECT_FALSE(ink.columns[kAdvance].inked());
  EXPECT_EQ(ink.columns[kAdvance + 1].top, 2);
  EXPECT_EQ(ink.columns[kAdvance + 1].bottom, 9);
  EXPECT_EQ(ink.columns[kAdvance + 4].top, 11);
  EXPECT_EQ(ink.columns[kAdvance + 4].bottom, 12);
}

bool descends(char16_t c) {
  return std::u16string_view(u"gjpqy,").find(c) != std::u16string_view::npos;
}

// The ink of a monospaced line as drawn: every character of `drawn` fills its cell (columns 1..6
// of kAdvance from kLeft) on the body rows, descending ones deeper, '_' is a stroke on row 11
// across the cell and ' ' leaves it blank.
LineReading::Ink inkOfDrawn(std::u16string_view drawn) {
  LineImage line;
  line.originX = 0;
  line.image = GrayImage(kPictureWidth, kRows, 255);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const int left = kLeft + static_cast<int>(i) * kAdvance;
    if (drawn[i] == u'_') {
      for (int x = left; x < left + kAdvance; ++x) line.image.at(x, 11) = 0;
    } else if (drawn[i] != u' ') {
      const int bottom = descends(drawn[i]) ? 12 : kBaseline;
      for (int y = 2; y <= bottom; ++y)
        for (int x = left + 1; x < left + kAdvance - 1; ++x) line.image.at(x, y) = 0;
    }
  }
  return inkOf(line);
}

PixelRect cellRect(std::size_t cell, int top, int height) {
  return {kLeft + static_cast<int>(cell) * kAdvance, top, kAdvance, height};
}

// What the recogniser read of `drawn`: one symbol for each non-space character of `read`, boxed
// on the glyph of the next cell of `drawn` that shows the same character (or the next cell, when
// none does), with the picture's ink.
LineReading readingOf(std::u16string_view read, std::u16string_view drawn) {
  LineReading r;
  r.text.string = read;
  r.text.confidence = 0.8f;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == u' ') continue;
    std::size_t cell = drawn.find(read[i], cursor);
    if (cell == std::u16string_view::npos) cell = cursor;
    cursor = cell + 1;
    const PixelRect glyph = cellRect(cell, 2, 8);
    r.text.symbols.push_back({static_cast<int>(i), static_cast<int>(i) + 1,
                              normalizedFromPixels(glyph, kPictureWidth, kPictureHeight)});
    r.spans.push_back({glyph.x + 1.0, glyph.x + kAdvance - 1.0});
    r.confidences.push_back(90);
  }
  r.ink = inkOfDrawn(drawn);
  return r;
}

// Symbols in order, one code unit each, covering every character but the spaces, with a span and
// a confidence each.
void expectConsistent(const LineReading& r) {
  ASSERT_EQ(r.spans.size(), r.text.symbols.size());
  ASSERT_EQ(r.confidences.size(), r.text.symbols.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < r.text.string.size(); ++i) {
    if (r.text.string[i] == u' ') continue;
    ASSERT_LT(next, r.text.symbols.size()) << "no symbol for code unit " << i;
    EXPECT_EQ(r.text.symbols[next].begin, static_cast<int>(i));
    EXPECT_EQ(r.text.symbols[next].end, static_cast<int>(i) + 1);
    if (next > 0) {
      EXPECT_GT(r.spans[next].left, r.spans[next - 1].left);
    }
    ++next;
  }
  EXPECT_EQ(next, r.text.symbols.size());
}

struct LineCase {
  const char* name;
  std::u16string drawn;
  std::u16string read;
  std::u16string expected;
};

const std::u16string kToken = u"export GITHUB_TOKEN=ghp_Rk7TmQx9bVnZc8WpYsHd6FgJ";
const std::u16string kAws = u"AWS_SECRET_ACCESS_KEY = wJalrXUtnFEMIK7MDENGbPxRfiCY";

TEST(MonospaceCells, DecideTheSpacesAndUnderscoresBetweenCharacters) {
  const std::vector<LineCase> cases{
      {"underscore read as a space", kToken, u"export GITHUB_TOKEN=ghp Rk7TmQx9bVnZc8WpYsHd6FgJ",
       kToken},
      {"underscore left out", kToken, u"export GITHUB_TOKEN=ghpRk7TmQx9bVnZc8WpYsHd6FgJ", kToken},
      {"underscores of a name", kAws, u"AWS_SECRET ACCESS KEY = wJalrXUtnFEMIK7MDENGbPxRfiCY",
       kAws},
      {"lower case name", u"client_secret = 'Zq8Lm3Xw7Rt2Vb9Kd'",
       u"client secret = 'Zq8Lm3Xw7Rt2Vb9Kd'", u"client_secret = 'Zq8Lm3Xw7Rt2Vb9Kd'"},
      {"double underscores, half of them read", u"class Session: def __init__(self, token):",
       u"class Session: def _init_(self, token):", u"class Session: def __init__(self, token):"},
      {"two spaces read as one", u"printf '%s' first  second  third  fourth",
       u"printf '%s' first second third fourth", u"printf '%s' first  second  third  fourth"},
      {"spaces left out", u"def __init__(self, name):  return a  b",
       u"def __init__(self, name): returna b", u"def __init__(self, name):  return a  b"},
      {"no space between neighbours", u"x=y; MAX_RETRY_COUNT = 5; snake_case_name",
       u"x = y; MAX_RETRY_COUNT = 5; snake_case_name",
       u"x=y; MAX_RETRY_COUNT = 5; snake_case_name"},
      // Only spaces and underscores come from the picture: a cell with a glyph the recogniser
      // left out keeps what it read there, and so do the cells beside it.
      {"glyph left out", kToken, u"export GITHUB_TOKEN=ghp_Rk7TmQ 9bVnZc8WpYsHd6FgJ",
       u"export GITHUB_TOKEN=ghp_Rk7TmQ 9bVnZc8WpYsHd6FgJ"},
      {"glyph left out beside an underscore", kToken,
       u"export GITHUB_TOKEN=gh Rk7TmQx9bVnZc8WpYsHd6FgJ",
       u"export GITHUB_TOKEN=gh Rk7TmQx9bVnZc8WpYsHd6FgJ"},
      // The recogniser's own underscores stay, even where the picture shows none.
      {"underscore read in a blank cell", u"client secret = 'Zq8Lm3Xw7Rt2Vb9Kd'",
       u"client_secret = 'Zq8Lm3Xw7Rt2Vb9Kd'", u"client_secret = 'Zq8Lm3Xw7Rt2Vb9Kd'"},
      {"read as drawn", kAws, kAws, kAws},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineReading r = readingOf(c.read, c.drawn);
    ASSERT_GT(monospaceAdvance(r), 0);
    settleSpacesAndUnderscores(r, kPictureWidth, kPictureHeight);
    EXPECT_EQ(r.text.string, c.expected);
    expectConsistent(r);
    EXPECT_FLOAT_EQ(r.text.confidence, 0.8f);
  }
}

TEST(MonospaceCells, AnAddedUnderscoreTakesItsCellAndTheLaterSymbolsMoveOn) {
  LineReading r = readingOf(u"export GITHUB_TOKEN=ghpRk7TmQx9bVnZc8WpYsHd6FgJ", kToken);
  const LineReading before = r;
  settleSpacesAndUnderscores(r, kPictureWidth, kPictureHeight);
  ASSERT_EQ(r.text.string, kToken);
  const std::size_t at = kToken.find(u"_Rk");  // the symbol index too: no space before it
  ASSERT_EQ(r.text.symbols.size(), before.text.symbols.size() + 1);

  // The new underscore: the cell across, the stroke's row down, and the picture's confidence.
  const RecognizedText::Symbol& added = r.text.symbols[at - 1];  // one space before it
  EXPECT_EQ(added.begin, static_cast<int>(at));
  const NormalizedRect cell =
      normalizedFromPixels(cellRect(at, 11, 1), kPictureWidth, kPictureHeight);
  EXPECT_DOUBLE_EQ(added.box.x, cell.x);
  EXPECT_DOUBLE_EQ(added.box.y, cell.y);
  EXPECT_DOUBLE_EQ(added.box.width, cell.width);
  EXPECT_DOUBLE_EQ(added.box.height, cell.height);
  EXPECT_DOUBLE_EQ(r.spans[at - 1].left, kLeft + static_cast<double>(at) * kAdvance);
  EXPECT_DOUBLE_EQ(r.spans[at - 1].right, kLeft + static_cast<double>(at + 1) * kAdvance);
  EXPECT_EQ(r.confidences[at - 1], kFromThePicture);

  // The symbols before keep their places, those after move on by one code unit; all keep their
  // boxes, spans and confidences.
  for (std::size_t i = 0; i < before.text.symbols.size(); ++i) {
    const std::size_t now = i < at - 1 ? i : i + 1;
    const int shift = i < at - 1 ? 0 : 1;
    EXPECT_EQ(r.text.symbols[now].begin, before.text.symbols[i].begin + shift) << i;
    EXPECT_DOUBLE_EQ(r.text.symbols[now].box.x, before.text.symbols[i].box.x) << i;
    EXPECT_DOUBLE_EQ(r.spans[now].left, before.spans[i].left) << i;
    EXPECT_EQ(r.confidences[now], before.confidences[i]) << i;
  }
}

TEST(MonospaceCells, UnderscoresTheRecogniserReadKeepTheirSymbols) {
  const std::u16string drawn = u"class Session: def __init__(self, token):";
  LineReading r = readingOf(u"class Session: def _init_(self, token):", drawn);
  for (float& confidence : r.confidences) confidence = 93;
  settleSpacesAndUnderscores(r, kPictureWidth, kPictureHeight);
  ASSERT_EQ(r.text.string, drawn);
  // Of each pair, one is the recogniser's and one the picture's.
  std::vector<float> underscores;
  for (std::size_t i = 0; i < r.text.symbols.size(); ++i)
    if (r.text.string[static_cast<std::size_t>(r.text.symbols[i].begin)] == u'_')
      underscores.push_back(r.confidences[i]);
  EXPECT_EQ(underscores, (std::vector<float>{93, kFromThePicture, 93, kFromThePicture}));
}

TEST(MonospaceCells, ACharacterBoxedOverAnUnderscoreIsPlacedOnItsGlyph) {
  // The recogniser gave the K the cell of the underscore before it, and read no underscore.
  LineReading wide = readingOf(u"AWS_SECRET_ACCESSKEY = wJalrXUtnFEMIK7MDENGbPxRfiCY", kAws);
  const std::size_t k = kAws.find(u"KEY") - 1;  // symbol index: the underscore is not read
  wide.spans[k].left -= kAdvance;
  settleSpacesAndUnderscores(wide, kPictureWidth, kPictureHeight);
  EXPECT_EQ(wide.text.string, kAws);

  // A box over five cells (S, underscore, K, E, Y) holds several glyphs: the S stands an advance
  // after the S before it.
  LineReading wider = readingOf(u"AWS_SECRET_ACCESS KEY = wJalrXUtnFEMIK7MDENGbPxRfiCY", kAws);
  const std::size_t s = kAws.find(u"S_KEY");
  wider.spans[s].right += 4 * kAdvance;
  settleSpacesAndUnderscores(wider, kPictureWidth, kPictureHeight);
  EXPECT_EQ(wider.text.string, kAws);
}

TEST(MonospaceCells, ProportionalReadingsAndReadingsWithoutInkStayAsRead) {
  // Letters of very different widths over the ink of underscores: no common advance.
  const std::u16string drawn = u"Illuminating_writing_with_mixed_widths_WWmmii";
  const std::u16string read = u"Illuminating writing with mixed widths WWmmii";
  LineReading proportional = readingOf(read, drawn);
  double x = kLeft;
  for (std::size_t i = 0; i < proportional.spans.size(); ++i) {
    const char16_t c = read[static_cast<std::size_t>(proportional.text.symbols[i].begin)];
    const double width = c == u'i' || c == u'l' || c == u'I' || c == u't' ? 3
                         : c == u'W' || c == u'm' || c == u'w'            ? 11
                                                                          : 7;
    proportional.spans[i] = {x, x + width};
    x += width + 1 +
         (i + 1 < proportional.spans.size() &&
                  proportional.text.symbols[i + 1].begin > proportional.text.symbols[i].end
              ? 8
              : 0);
  }
  ASSERT_EQ(monospaceAdvance(proportional), 0);
  settleSpacesAndUnderscores(proportional, kPictureWidth, kPictureHeight);
  EXPECT_EQ(proportional.text.string, read);

  LineReading unseen = readingOf(u"export GITHUB_TOKEN=ghp Rk7TmQx9bVnZc8WpYsHd6FgJ", kToken);
  unseen.ink = {};
  settleSpacesAndUnderscores(unseen, kPictureWidth, kPictureHeight);
  EXPECT_EQ(unseen.text.string, u"export GITHUB_TOKEN=ghp Rk7TmQx9bVnZc8WpYsHd6FgJ");
}

}  // namespace
}  // namespace otter::recognition
