#include "vision/recognition/glyph_consensus.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <optional>

#include "vision/recognition/symbol_confidence.h"

namespace otter::recognition {

namespace {

// Glyphs compared come from lines whose advances differ by no more than this (pixels).
constexpr double kSameAdvance = 0.3;
// Margins of a sample: columns before the cell, rows above the line's top.
constexpr int kSampleMarginX = 1;
constexpr int kSampleMarginY = 2;
// How far a glyph may sit from another one in the same font: the line's top follows its tallest
// ink ($, brackets), and the recogniser's boxes place a cell to within a pixel.
constexpr int kShiftX = 1;
constexpr int kShiftY = 3;
// The recogniser's boxes put a letter's centre this close to its cell's centre (in advances).
constexpr double kGridTolerance = 0.4;
// Glyphs of one character differ by antialiasing only: never more than this apart.
constexpr double kSameGlyph = 0.1;
// Glyphs this close to each other, or within this many times the nearest one's distance, count
// as the same glyph.
constexpr double kSameGlyphAtLeast = 0.02;
constexpr double kSameGlyphSpread = 1.5;
// Like glyphs needed to overrule a confident reading.
constexpr int kOverruling = 3;
// References kept of each character in each font size.
constexpr int kReferencesPerCharacter = 24;
// Glyph comparisons per picture at most (a few tenths of a second).
constexpr std::size_t kComparisonBudget = 400000;
// Glyphs whose amounts of ink differ by more than this share of both are not compared.
constexpr double kInkBound = 0.15;

// Hangul, CJK and full-width forms take two cells of a monospaced font; quotes, dashes and other
// symbols take one.
bool isWide(char16_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

bool isLetterOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Grey value of the prepared line at a fractional column, paper outside the crop.
float inkAt(const LineImage& image, double x, int y) {
  if (y < 0 || y >= image.image.height) return 0;
  const double fx = std::floor(x);
  const int x0 = static_cast<int>(fx);
  const double t = x - fx;
  const auto value = [&](int xi) -> double {
    return xi < 0 || xi >= image.image.width ? 255.0 : image.image.at(xi, y);
  };
  const double grey = value(x0) * (1 - t) + value(x0 + 1) * t;
  return static_cast<float>((255.0 - grey) / 255.0);
}

bool isLetterOrDigitSymbol(const LineReading& reading, std::size_t i) {
  const RecognizedText::Symbol& symbol = reading.text.symbols[i];
  return symbol.end == symbol.begin + 1 &&
         isLetterOrDigit(reading.text.string[static_cast<std::size_t>(symbol.begin)]);
}

// The cells of a monospaced line: cell n spans origin + (n -+ 1/2) advance.
struct Grid {
  double origin = 0;
  double advance = 0;
  double leftOf(long cell) const { return origin + (static_cast<double>(cell) - 0.5) * advance; }
};

// The grid that the centres of the letters and digits agree on best: a circular mean of their
// positions within a cell.
Grid gridOf(const LineReading& reading, double advance) {
  double sx = 0, sy = 0;
  for (std::size_t i = 0; i < reading.spans.size(); ++i) {
    if (!isLetterOrDigitSymbol(reading, i)) continue;
    const double angle = 2 * std::numbers::pi * reading.spans[i].centre() / advance;
    sx += std::cos(angle);
    sy += std::sin(angle);
  }
  return {std::atan2(sy, sx) / (2 * std::numbers::pi) * advance, advance};
}

// The cell of each symbol of a monospaced reading, or nothing where that is unclear. The symbols
// of a word stand in consecutive cells, which places each of them better than its own box does;
// the recogniser sometimes reads one glyph twice, which shows as two symbols that need one cell
// less than they are. Words off the grid (a fractional advance drifting, Hangul taking two
// cells) are not placed.
std::vector<std::optional<long>> cellsOf(const LineReading& reading, const Grid& grid) {
  const std::vector<RecognizedText::Symbol>& symbols = reading.text.symbols;
  const std::u16string& string = reading.text.string;
  std::vector<std::optional<long>> cells(symbols.size());
  const auto position = [&](std::size_t i) {
    return (reading.spans[i].centre() - grid.origin) / grid.advance;
  };
  // Symbols [first, last] on cells counted by `step` from the start most of them agree on: the
  // cell of each symbol that lies on it (a box can be far off), or nothing.
  const auto place = [&](std::size_t first, std::size_t last, auto step) {
    std::vector<double> starts;
    for (std::size_t i = first; i <= last; ++i) starts.push_back(position(i) - step(i));
    std::vector<double> sorted = starts;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double start = std::round(sorted[sorted.size() / 2]);
    std::vector<std::optional<long>> placed;
    for (std::size_t i = first; i <= last; ++i) {
      if (std::abs(starts[i - first] - start) < kGridTolerance)
        placed.push_back(static_cast<long>(start + step(i)));
      else
        placed.emplace_back();
    }
    return placed;
  };
  const auto count = [](const std::vector<std::optional<long>>& placed) {
    return std::count_if(placed.begin(), placed.end(), [](auto& cell) { return cell.has_value(); });
  };
  for (std::size_t first = 0; first < symbols.size();) {
    std::size_t last = first;
    while (last + 1 < symbols.size() && symbols[last + 1].begin == symbols[last].end) ++last;
    const bool plain =
        std::all_of(symbols.begin() + static_cast<std::ptrdiff_t>(first),
                    symbols.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                    [&](const RecognizedText::Symbol& symbol) {
                      const char16_t c = string[static_cast<std::size_t>(symbol.begin)];
                      return symbol.end == symbol.begin + 1 && c > u' ' && !isWide(c);
                    });
    if (plain) {
      std::vector<std::optional<long>> placed =
          place(first, last, [&](std::size_t i) { return static_cast<double>(i - first); });
      // One glyph read twice: the two closest neighbours share a cell.
      std::size_t twin = first;
      for (std::size_t i = first; i < last; ++i)
        if (position(i + 1) - position(i) < position(twin + 1) - position(twin)) twin = i;
      if (last > first && position(twin + 1) - position(twin) < 0.5) {
        std::vector<std::optional<long>> twice = place(first, last, [&](std::size_t i) {
          return static_cast<double>(i - first) - (i > twin ? 1.0 : 0.0);
        });
        if (count(twice) > count(placed)) placed = std::move(twice);
      }
      std::copy(placed.begin(), placed.end(), cells.begin() + static_cast<std::ptrdiff_t>(first));
    }
    first = last + 1;
  }
  return cells;
}

// The advance of a monospaced reading. Beyond monospaceAdvance, this also takes a line where
// single boxes are off (the recogniser puts a box a few pixels to one side, so one pitch comes
// out short and the next long by as much) as long as such pairs add up to two advances and
// narrow glyphs keep a full cell.
double gridAdvance(const LineReading& reading) {
  if (const double advance = monospaceAdvance(reading); advance > 0) return advance;
  const std::vector<RecognizedText::Symbol>& symbols = reading.text.symbols;
  const std::u16string& string = reading.text.string;
  const auto plainAt = [&](std::size_t i) {
    const char16_t c = string[static_cast<std::size_t>(symbols[i].begin)];
    return symbols[i].end == symbols[i].begin + 1 && c > u' ' && c < 0x7f;
  };
  // Pitches between neighbours in one word, in order; NaN between words.
  std::vector<double> pitches;
  std::vector<double> sorted;
  bool narrow = false;
  std::size_t lowercase = 0;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    if (symbols[i + 1].begin != symbols[i].end || !plainAt(i) || !plainAt(i + 1)) {
      pitches.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    const double pitch = reading.spans[i + 1].centre() - reading.spans[i].centre();
    pitches.push_back(pitch);
    sorted.push_back(pitch);
    const char16_t a = string[static_cast<std::size_t>(symbols[i].begin)];
    const char16_t b = string[static_cast<std::size_t>(symbols[i + 1].begin)];
    narrow = narrow || a == u'i' || a == u'l' || a == u'.' || b == u'i' || b == u'l' || b == u'.';
    if ((a >= u'a' && a <= u'z') || (b >= u'a' && b <= u'z')) ++lowercase;
  }
  constexpr std::size_t kMinPairs = 24;
  constexpr std::size_t kMinLowercasePairs = 4;
  // Narrow glyphs are where proportional text gives itself away; without a clear sign either
  // way, the line stays unplaced.
  if (sorted.size() < kMinPairs || narrow || lowercase < kMinLowercasePairs) return 0;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const double advance = sorted[sorted.size() / 2];
  if (advance <= 0) return 0;
  const double tolerance = std::max(0.5, advance / 5);
  std::size_t regular = 0, counted = 0;
  for (std::size_t k = 0; k < pitches.size(); ++k) {
    if (std::isnan(pitches[k])) continue;
    ++counted;
    const auto fits = [&](double pitch, double cells) {
      return std::abs(pitch - cells * advance) <= tolerance;
    };
    if (fits(pitches[k], 1) || (k + 1 < pitches.size() && fits(pitches[k] + pitches[k + 1], 2)) ||
        (k > 0 && fits(pitches[k - 1] + pitches[k], 2)))
      ++regular;
  }
  constexpr double kRegularShare = 0.9;
  return static_cast<double>(regular) >= kRegularShare * static_cast<double>(counted) ? advance : 0;
}

// How much ink a sample holds and where its centre lies, measured once per glyph.
struct InkProfile {
  double total = 0;
  double centreX = 0;
  double centreY = 0;
};

InkProfile inkProfileOf(const GlyphSample& sample) {
  InkProfile profile;
  double sx = 0, sy = 0;
  for (int y = 0; y < sample.height; ++y)
    for (int x = 0; x < sample.width; ++x) {
      const double v = sample.ink[static_cast<std::size_t>(y) * sample.width + x];
      profile.total += v;
      sx += v * x;
      sy += v * y;
    }
  if (profile.total > 0) {
    profile.centreX = sx / profile.total;
    profile.centreY = sy / profile.total;
  }
  return profile;
}

// glyphDistance with the profiles at hand: the totals bound the sums, for giving up early, and
// the centres of the ink tell where the best alignment lies, give or take a pixel.
double distanceBetween(const GlyphSample& a, const InkProfile& pa, const GlyphSample& b,
                       const InkProfile& pb, double limit) {
  double best = 1;
  // Only the cell itself counts: the margins hold the neighbours' ink.
  const int width = std::min(a.width, b.width) - kSampleMarginX;
  const int height = std::min(a.height, b.height);
  const int nearX =
      std::clamp(static_cast<int>(std::lround(pb.centreX - pa.centreX)), -kShiftX, kShiftX);
  const int nearY =
      std::clamp(static_cast<int>(std::lround(pb.centreY - pa.centreY)), -kShiftY, kShiftY);
  for (int dy = std::max(-kShiftY, nearY - 1); dy <= std::min(kShiftY, nearY + 1); ++dy) {
    for (int dx = std::max(-kShiftX, nearX - 1); dx <= std::min(kShiftX, nearX + 1); ++dx) {
      // Compare a's cell with b's moved by (dx, dy); ink outside a sample is paper.
      const double enough = std::min(best, limit) * (pa.total + pb.total);
      double difference = 0, total = 0;
      for (int y = 0; y < height && difference <= enough; ++y) {
        const int by = y + dy;
        for (int x = kSampleMarginX; x < width; ++x) {
          const int bx = x + dx;
          const float va = a.ink[static_cast<std::size_t>(y) * a.width + x];
          const float vb = bx >= 0 && bx < b.width && by >= 0 && by < b.height
                               ? b.ink[static_cast<std::size_t>(by) * b.width + bx]
                               : 0.0f;
          difference += std::abs(va - vb);
          total += va + vb;
        }
      }
      if (difference <= enough && total > 0) best = std::min(best, difference / total);
    }
  }
  return best;
}

struct Glyph {
  LineReading* reading = nullptr;
  std::size_t symbol = 0;
  long cell = 0;
  char16_t label = 0;
  float confidence = 0;
  double advance = 0;
  GlyphSample sample;
  InkProfile profile;
  double inkTotal = 0;
  bool inToken = false;  // in a word of eight or more symbols with both letters and digits
};

// A symbol of a reading, as a place to remove it from.
using SymbolAt = std::pair<LineReading*, std::size_t>;

// Signs a recogniser puts beside a letter or digit it also read in the same cell, from a serif or
// a stroke of that one glyph ("l]" for "l", "]0" for "0").
bool isStrokeSign(char16_t c) {
  return c == u'[' || c == u']' || c == u'|' || c == u'!';
}

// The letters, digits and signs of a monospaced reading, each in its cell; `strays` gets the
// signs that share the cell of a letter or digit beside them.
std::vector<Glyph> glyphsOf(const GrayImage& picture, const LineOnPicture& source,
                            std::vector<SymbolAt>& strays) {
  std::vector<Glyph> glyphs;
  LineReading& reading = *source.reading;
  const std::vector<RecognizedText::Symbol>& symbols = reading.text.symbols;
  if (reading.spans.size() != symbols.size() || reading.confidences.size() != symbols.size())
    return glyphs;
  const double advance = gridAdvance(reading);
  if (advance <= 0) return glyphs;
  Grid grid = gridOf(reading, advance);
  const std::vector<std::optional<long>> cells = cellsOf(reading, grid);
  // The cells once known place the grid better than all boxes together, a few of which can be
  // well off: the mean of the middle half of where the placed symbols say it starts (box edges
  // are whole pixels, so one middle value would be off by a fraction).
  std::vector<double> origins;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i])
      origins.push_back(reading.spans[i].centre() - static_cast<double>(*cells[i]) * advance);
  if (origins.empty()) return glyphs;
  std::sort(origins.begin(), origins.end());
  const std::size_t quarter = origins.size() / 4;
  double sum = 0;
  for (std::size_t i = quarter; i < origins.size() - quarter; ++i) sum += origins[i];
  grid.origin = sum / static_cast<double>(origins.size() - 2 * quarter);
  const LineImage image = prepareLine(picture, source.line, 1.0);
  const int width = static_cast<int>(std::ceil(grid.advance)) + 2 * kSampleMarginX;
  const int height = source.line.height + 2 * kSampleMarginY;
  const int top = static_cast<int>(std::lround(source.line.y - kSampleMarginY - image.originY));
  // Tokens: keys, passwords and ids, where letters and digits mix and look-alikes matter.
  std::vector<bool> inToken(symbols.size(), false);
  for (std::size_t first = 0; first < symbols.size();) {
    std::size_t last = first;
    while (last + 1 < symbols.size() && symbols[last + 1].begin == symbols[last].end) ++last;
    bool letter = false, digit = false;
    for (std::size_t i = first; i <= last; ++i) {
      const char16_t c = reading.text.string[static_cast<std::size_t>(symbols[i].begin)];
      letter = letter || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
      digit = digit || (c >= u'0' && c <= u'9');
    }
    constexpr std::size_t kTokenLength = 8;
    if (letter && digit && last - first + 1 >= kTokenLength)
      std::fill(inToken.begin() + static_cast<std::ptrdiff_t>(first),
                inToken.begin() + static_cast<std::ptrdiff_t>(last) + 1, true);
    first = last + 1;
  }
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (!cells[i] || !isLetterOrDigitSymbol(reading, i)) continue;
    const char16_t label = reading.text.string[static_cast<std::size_t>(symbols[i].begin)];
    const long cell = *cells[i];
    const double left = grid.leftOf(cell) - kSampleMarginX - image.originX;
    Glyph glyph;
    glyph.reading = &reading;
    glyph.symbol = i;
    glyph.cell = cell;
    glyph.label = label;
    glyph.confidence = reading.confidences[i];
    glyph.advance = grid.advance;
    glyph.sample = {width, height, {}};
    glyph.sample.ink.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        glyph.sample.ink[static_cast<std::size_t>(y) * width + x] = inkAt(image, left + x, top + y);
    for (int y = 0; y < height; ++y)
      for (int x = kSampleMarginX; x < width - kSampleMarginX; ++x)
        glyph.inkTotal += glyph.sample.ink[static_cast<std::size_t>(y) * width + x];
    glyph.inToken = inToken[i];
    glyph.profile = inkProfileOf(glyph.sample);
    glyphs.push_back(std::move(glyph));
  }
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (!cells[i] || symbols[i].end != symbols[i].begin + 1 ||
        !isStrokeSign(reading.text.string[static_cast<std::size_t>(symbols[i].begin)]))
      continue;
    const auto sharesCell = [&](std::size_t j) {
      const bool sameWord =
          j < i ? symbols[j].end == symbols[i].begin : symbols[i].end == symbols[j].begin;
      return sameWord && cells[j] == cells[i] && isLetterOrDigitSymbol(reading, j) &&
             std::abs(reading.spans[j].centre() - reading.spans[i].centre()) < 0.5 * grid.advance;
    };
    if ((i > 0 && sharesCell(i - 1)) || (i + 1 < symbols.size() && sharesCell(i + 1)))
      strays.emplace_back(&reading, i);
  }
  return glyphs;
}

// Some code fonts mark their zero (a dot or a slash inside), so that it differs from O: ink at
// the middle of a glyph otherwise shaped like a ring. The strongest ink there (0 paper .. 1 ink),
// or -1 where the cell holds too little of a glyph to tell.
double markInside(const GlyphSample& sample) {
  int top = -1, bottom = -1, left = -1, right = -1;
  for (int y = 0; y < sample.height; ++y) {
    for (int x = kSampleMarginX; x < sample.width - kSampleMarginX; ++x) {
      if (sample.ink[static_cast<std::size_t>(y) * sample.width + x] < 0.5f) continue;
      if (top < 0) top = y;
      bottom = y;
      left = left < 0 ? x : std::min(left, x);
      right = std::max(right, x);
    }
  }
  if (top < 0 || bottom - top < 5 || right - left < 3) return -1;
  const double cy = (top + bottom) / 2.0, cx = (left + right) / 2.0;
  const double hy = (bottom - top) * 0.18, hx = (right - left) * 0.2;
  const auto at = [&](int x, int y) {
    return static_cast<double>(sample.ink[static_cast<std::size_t>(y) * sample.width + x]);
  };
  // A ring: paper between its strokes and the middle, across and down.
  const auto paperBetween = [](int from, int to, auto&& inkAt) {
    for (int i = from + 1; i < to; ++i)
      if (inkAt(i) < 0.35) return true;
    return false;
  };
  const int row = static_cast<int>(std::lround(cy)), column = static_cast<int>(std::lround(cx));
  const auto across = [&](int x) { return at(x, row); };
  const auto down = [&](int y) { return at(column, y); };
  if (!paperBetween(left, static_cast<int>(std::ceil(cx - hx)), across) ||
      !paperBetween(static_cast<int>(std::floor(cx + hx)), right, across) ||
      !paperBetween(top, static_cast<int>(std::ceil(cy - hy)), down) ||
      !paperBetween(static_cast<int>(std::floor(cy + hy)), bottom, down))
    return -1;
  double mark = 0;
  for (int y = static_cast<int>(std::ceil(cy - hy)); y <= static_cast<int>(std::floor(cy + hy));
       ++y)
    for (int x = static_cast<int>(std::ceil(cx - hx)); x <= static_cast<int>(std::floor(cx + hx));
         ++x)
      mark = std::max(mark, at(x, y));
  return mark;
}

// Takes one symbol out of a reading: its code units leave the string and later offsets move.
void removeSymbol(LineReading& reading, std::size_t index) {
  std::vector<RecognizedText::Symbol>& symbols = reading.text.symbols;
  const RecognizedText::Symbol gone = symbols[index];
  const int length = gone.end - gone.begin;
  reading.text.string.erase(static_cast<std::size_t>(gone.begin), static_cast<std::size_t>(length));
  symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(index));
  reading.spans.erase(reading.spans.begin() + static_cast<std::ptrdiff_t>(index));
  reading.confidences.erase(reading.confidences.begin() + static_cast<std::ptrdiff_t>(index));
  for (std::size_t i = index; i < symbols.size(); ++i) {
    symbols[i].begin -= length;
    symbols[i].end -= length;
  }
}

// In a font that marks its zero, 0 and O are told apart by the mark alone. A font shows that it
// marks its zero when a glyph read as 0 or O carries a mark: then, among the glyphs of that size
// read as either, the marked ones are 0 and the clearly empty ones O. A font whose zeros carry no
// mark leaves every such glyph empty, and nothing changes.
void settleMarkedZeros(std::vector<Glyph>& glyphs, const std::vector<bool>& removed) {
  constexpr double kMarked = 0.25;  // a dot of a pixel or two, blurred by sampling
  constexpr double kEmpty = 0.12;
  const auto charOf = [](const Glyph& glyph) -> char16_t& {
    LineReading& reading = *glyph.reading;
    return reading.text.string[static_cast<std::size_t>(reading.text.symbols[glyph.symbol].begin)];
  };
  std::vector<double> marks(glyphs.size(), -1);
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    const char16_t c = charOf(glyphs[g]);
    if (!removed[g] && (c == u'0' || c == u'O')) marks[g] = markInside(glyphs[g].sample);
  }
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    if (marks[g] < 0) continue;
    bool fontMarks = false;
    for (std::size_t h = 0; h < glyphs.size() && !fontMarks; ++h)
      fontMarks =
          marks[h] >= kMarked && std::abs(glyphs[h].advance - glyphs[g].advance) <= kSameAdvance;
    if (!fontMarks) continue;
    if (marks[g] >= kMarked)
      charOf(glyphs[g]) = u'0';
    else if (marks[g] <= kEmpty)
      charOf(glyphs[g]) = u'O';
  }
}

// Where a row of a glyph's cell begins: the column (fractional) at which half a pixel of ink has
// been crossed from the left; nothing for a row with less ink than that.
std::optional<double> rowStart(const GlyphSample& sample, int y) {
  double before = 0;
  for (int x = kSampleMarginX; x < sample.width - kSampleMarginX; ++x) {
    const double ink = sample.ink[static_cast<std::size_t>(y) * sample.width + x];
    if (before + ink >= 0.5) return x + (0.5 - before) / ink;
    before += ink;
  }
  return std::nullopt;
}

// How far the top row of a glyph begins to the right of the two rows under it, in pixels, or
// nothing where the cell holds too little of a glyph to tell. A 5 meets its top bar with its
// upright, so the rows begin together; an S is round there, so its top begins further right.
std::optional<double> topIndent(const GlyphSample& sample) {
  int top = -1, bottom = -1;
  for (int y = 0; y < sample.height && top < 0; ++y)
    if (rowStart(sample, y)) top = y;
  for (int y = sample.height - 1; y >= 0 && bottom < 0; --y)
    if (rowStart(sample, y)) bottom = y;
  constexpr int kTallEnough = 6;
  if (top < 0 || bottom - top < kTallEnough) return std::nullopt;
  const std::optional<double> first = rowStart(sample, top);
  const std::optional<double> second = rowStart(sample, top + 1);
  const std::optional<double> third = rowStart(sample, top + 2);
  if (!second || !third) return std::nullopt;
  return *first - std::min(*second, *third);
}

// 5 and S look alike in small code fonts, and the recogniser reads one for the other with
// confidence; the top-left corner of the glyph tells them apart in any font: square on a 5, round
// on an S. Glyphs with a corner in between stay as read.
void settleFiveAndS(std::vector<Glyph>& glyphs, const std::vector<bool>& removed) {
  constexpr double kSquare = 0.4;
  constexpr double kRound = 0.8;
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    LineReading& reading = *glyphs[g].reading;
    char16_t& c =
        reading.text.string[static_cast<std::size_t>(reading.text.symbols[glyphs[g].symbol].begin)];
    if (removed[g] || (c != u'5' && c != u'S')) continue;
    const std::optional<double> indent = topIndent(glyphs[g].sample);
    if (!indent) continue;
    if (*indent <= kSquare)
      c = u'5';
    else if (*indent >= kRound)
      c = u'S';
  }
}

// The first row of a sample's cell that holds ink, or -1.
int inkTop(const GlyphSample& sample) {
  for (int y = 0; y < sample.height; ++y)
    for (int x = kSampleMarginX; x < sample.width - kSampleMarginX; ++x)
      if (sample.ink[static_cast<std::size_t>(y) * sample.width + x] >= 0.5f) return y;
  return -1;
}

// The last row of a sample's cell that holds ink, or -1.
int inkBottom(const GlyphSample& sample) {
  for (int y = sample.height - 1; y >= 0; --y)
    for (int x = kSampleMarginX; x < sample.width - kSampleMarginX; ++x)
      if (sample.ink[static_cast<std::size_t>(y) * sample.width + x] >= 0.5f) return y;
  return -1;
}

// The middle of a few values; nothing when there are fewer than `enough`.
std::optional<double> medianOf(std::vector<int> values, std::size_t enough) {
  if (values.empty() || values.size() < enough) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2.0;
}

// Letters whose small and capital forms differ in size only (z and Z): in small monospaced text
// the recogniser mixes them up, but the picture shows how tall the glyph is. Within one line,
// capitals and digits reach the cap height and small letters without ascenders the x-height;
// where the two lie well apart, a twin letter takes the case of the height its glyph reaches.
// Likewise l and 1 (or I): where the ascenders of b, d, f, h, k and l rise well above the capitals,
// a glyph read as 1 or I that rises as high is an l. And a t stands on the baseline: a glyph read
// as t that ends well above it is a +.
void settleCaseByHeight(std::vector<Glyph>& glyphs, const std::vector<bool>& removed) {
  constexpr std::u16string_view kTwins = u"cosuvwxzCOSUVWXZ";
  constexpr std::u16string_view kCapitals = u"ABDEFGHJKLMNPQRTY023456789";
  constexpr std::u16string_view kSmall = u"aemnrgpqy";
  constexpr std::u16string_view kAscending = u"bdfhkl";
  constexpr double kApart = 2;  // rows between the two heights, at the least
  constexpr double kNear = 1;   // rows a glyph's top may lie from its height
  const auto charOf = [](const Glyph& glyph) -> char16_t& {
    LineReading& reading = *glyph.reading;
    return reading.text.string[static_cast<std::size_t>(reading.text.symbols[glyph.symbol].begin)];
  };
  for (std::size_t first = 0; first < glyphs.size();) {
    std::size_t last = first;
    while (last < glyphs.size() && glyphs[last].reading == glyphs[first].reading) ++last;
    std::vector<int> capitals, small, ascending, bottoms;
    std::vector<int> tops(last - first, -1);
    for (std::size_t g = first; g < last; ++g) {
      if (removed[g]) continue;
      const char16_t c = charOf(glyphs[g]);
      tops[g - first] = inkTop(glyphs[g].sample);
      if (tops[g - first] < 0) continue;
      if (kCapitals.find(c) != std::u16string_view::npos) {
        capitals.push_back(tops[g - first]);
        bottoms.push_back(inkBottom(glyphs[g].sample));
      }
      if (kSmall.find(c) != std::u16string_view::npos) small.push_back(tops[g - first]);
      if (kAscending.find(c) != std::u16string_view::npos) ascending.push_back(tops[g - first]);
    }
    const std::optional<double> capHeight = medianOf(std::move(capitals), 3);
    const std::optional<double> xHeight = medianOf(std::move(small), 3);
    const std::optional<double> ascender = medianOf(std::move(ascending), 2);
    const std::optional<double> baseline = medianOf(std::move(bottoms), 3);
    if (baseline) {
      for (std::size_t g = first; g < last; ++g) {
        char16_t& c = charOf(glyphs[g]);
        if (!removed[g] && c == u't' && *baseline - inkBottom(glyphs[g].sample) >= kApart) c = u'+';
      }
    }
    if (capHeight && ascender && *capHeight - *ascender >= kApart) {
      for (std::size_t g = first; g < last; ++g) {
        char16_t& c = charOf(glyphs[g]);
        const int top = tops[g - first];
        if (!removed[g] && top >= 0 && (c == u'1' || c == u'I') &&
            std::abs(top - *ascender) <= kNear)
          c = u'l';
      }
    }
    if (capHeight && xHeight && *xHeight - *capHeight >= kApart) {
      for (std::size_t g = first; g < last; ++g) {
        char16_t& c = charOf(glyphs[g]);
        const int top = tops[g - first];
        if (removed[g] || top < 0 || kTwins.find(c) == std::u16string_view::npos) continue;
        const bool capital = c >= u'A' && c <= u'Z';
        if (capital && std::abs(top - *xHeight) <= kNear)
          c = static_cast<char16_t>(c - u'A' + u'a');
        else if (!capital && std::abs(top - *capHeight) <= kNear)
          c = static_cast<char16_t>(c - u'a' + u'A');
      }
    }
    first = last;
  }
}

}  // namespace

double glyphDistance(const GlyphSample& a, const GlyphSample& b, double limit) {
  return distanceBetween(a, inkProfileOf(a), b, inkProfileOf(b), limit);
}

void settleByLikeGlyphs(const GrayImage& picture, std::span<const LineOnPicture> lines) {
  std::vector<Glyph> glyphs;
  std::vector<SymbolAt> strays;
  for (const LineOnPicture& source : lines) {
    if (!source.reading) continue;
    std::vector<Glyph> found = glyphsOf(picture, source, strays);
    std::move(found.begin(), found.end(), std::back_inserter(glyphs));
  }

  // Two letters in one cell: the recogniser read one glyph twice.
  std::vector<bool> twin(glyphs.size(), false);
  for (std::size_t g = 0; g + 1 < glyphs.size(); ++g) {
    const Glyph& a = glyphs[g];
    const Glyph& b = glyphs[g + 1];
    if (a.reading == b.reading && a.cell == b.cell && b.symbol == a.symbol + 1 &&
        a.reading->spans[b.symbol].centre() - a.reading->spans[a.symbol].centre() < 0.5 * a.advance)
      twin[g] = twin[g + 1] = true;
  }

  // What the confident glyphs of the same advance say of each glyph, leaving out its own cell:
  // per character, how many of them are the same glyph, and the closest distance. A confident
  // reading can be wrong too, so counts decide rather than one close glyph.
  // A character's like glyphs count for as much as that character's references look like this
  // glyph at all: where most of them are clearly another glyph, the like ones are the few
  // misreadings among them (the real "1" looks different from the "l" read as 1 here and there).
  struct Evidence {
    int same = 0;
    int unlike = 0;
    double closest = 1;
    double support() const {
      return same == 0 ? 0.0 : static_cast<double>(same) * same / (same + unlike);
    }
  };
  std::vector<std::map<char16_t, Evidence>> evidence(glyphs.size());

  // The references: the confident glyphs, at most a few dozen of each character in each font
  // size (the most confident), which is plenty to tell a majority and keeps a screen full of
  // code from costing more than its reading.
  std::vector<std::size_t> references;
  {
    std::vector<std::size_t> confident;
    for (std::size_t g = 0; g < glyphs.size(); ++g)
      if (glyphs[g].confidence >= kReferenceGlyph) confident.push_back(g);
    std::stable_sort(confident.begin(), confident.end(), [&](std::size_t a, std::size_t b) {
      return glyphs[a].confidence > glyphs[b].confidence;
    });
    std::map<std::pair<char16_t, long>, int> taken;
    for (std::size_t g : confident) {
      int& count = taken[{glyphs[g].label, std::lround(glyphs[g].advance / kSameAdvance)}];
      if (count < kReferencesPerCharacter) {
        ++count;
        references.push_back(g);
      }
    }
  }
  // The glyphs to settle: doubtful ones and twins first, then the confident ones of tokens,
  // as long as the comparisons stay within a budget.
  std::vector<std::size_t> candidates;
  for (std::size_t g = 0; g < glyphs.size(); ++g)
    if (glyphs[g].confidence < kReferenceGlyph || twin[g]) candidates.push_back(g);
  for (std::size_t g = 0; g < glyphs.size(); ++g)
    if (glyphs[g].confidence >= kReferenceGlyph && !twin[g] && glyphs[g].inToken)
      candidates.push_back(g);

  std::size_t comparisons = 0;
  std::vector<std::pair<char16_t, double>> distances;
  for (std::size_t g : candidates) {
    if (comparisons >= kComparisonBudget) break;
    const Glyph& glyph = glyphs[g];
    distances.clear();
    double nearest = 1;
    for (std::size_t r : references) {
      const Glyph& reference = glyphs[r];
      if ((reference.reading == glyph.reading && reference.cell == glyph.cell) ||
          std::abs(reference.advance - glyph.advance) > kSameAdvance)
        continue;
      // Ink that differs this much in amount cannot be the same glyph (a cheap bound that
      // spares most comparisons).
      if (std::abs(reference.inkTotal - glyph.inkTotal) >
          kInkBound * (reference.inkTotal + glyph.inkTotal))
        continue;
      ++comparisons;
      const double distance = distanceBetween(glyph.sample, glyph.profile, reference.sample,
                                              reference.profile, kSameGlyph);
      distances.emplace_back(reference.label, distance);
      nearest = std::min(nearest, distance);
    }
    // The same glyph: as close as the nearest one give or take antialiasing. Look-alikes of
    // one font (5 and S) can be only a few hundredths apart, so this is narrow.
    const double same =
        std::min(kSameGlyph, std::max(kSameGlyphAtLeast, kSameGlyphSpread * nearest));
    for (auto [label, distance] : distances) {
      Evidence& entry = evidence[g][label];
      entry.closest = std::min(entry.closest, distance);
      if (distance <= same) ++entry.same;
      if (distance >= kSameGlyph) ++entry.unlike;
    }
  }
  const auto said = [&](std::size_t g, char16_t label) {
    const auto at = evidence[g].find(label);
    return at == evidence[g].end() ? Evidence{} : at->second;
  };

  // Of two twins, the one whose character the cell's glyph is stays; of two alike ("55" for a
  // 5), one.
  std::vector<SymbolAt> removals = std::move(strays);
  std::vector<bool> removed(glyphs.size(), false);
  for (std::size_t g = 0; g + 1 < glyphs.size(); ++g) {
    if (!twin[g] || !twin[g + 1] || glyphs[g].cell != glyphs[g + 1].cell ||
        glyphs[g].reading != glyphs[g + 1].reading || removed[g])
      continue;
    const double a = said(g, glyphs[g].label).support();
    const double b = said(g + 1, glyphs[g + 1].label).support();
    const bool alike = glyphs[g].label == glyphs[g + 1].label;
    if (!alike && (std::max(a, b) == 0 || std::max(a, b) <= 2 * std::min(a, b))) continue;
    const std::size_t drop = alike || a >= b ? g + 1 : g;
    removed[drop] = true;
    removals.emplace_back(glyphs[drop].reading, glyphs[drop].symbol);
  }

  // A letter or digit whose glyph is clearly another character's. A doubtful reading gives way
  // to a clear majority of like glyphs (counted by support); a confident one to a glyph closely
  // the same, and only when several like glyphs carry that character and none its own, or when
  // its own character's references mostly look different and the other's mostly look like it.
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    Glyph& glyph = glyphs[g];
    if (removed[g] || evidence[g].empty()) continue;
    const auto best =
        std::max_element(evidence[g].begin(), evidence[g].end(), [](const auto& x, const auto& y) {
          return x.second.support() != y.second.support() ? x.second.support() < y.second.support()
                                                          : x.second.closest > y.second.closest;
        });
    const Evidence own = said(g, glyph.label);
    const Evidence& other = best->second;
    if (best->first == glyph.label || other.same == 0) continue;
    const bool clearlyMore = other.support() > 2 * own.support();
    const bool settled = glyph.confidence < kReferenceGlyph
                             ? clearlyMore
                             : clearlyMore && other.closest <= kSameGlyphAtLeast &&
                                   ((other.same >= kOverruling && own.same == 0) ||
                                    (other.unlike <= other.same && own.unlike > own.same));
    if (!settled) continue;
    LineReading& reading = *glyph.reading;
    reading.text.string[static_cast<std::size_t>(reading.text.symbols[glyph.symbol].begin)] =
        best->first;
  }

  settleMarkedZeros(glyphs, removed);
  settleCaseByHeight(glyphs, removed);
  settleFiveAndS(glyphs, removed);

  // Removals last, from the end of each reading, so that earlier offsets stay valid.
  std::sort(removals.begin(), removals.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? std::less<>()(x.first, y.first) : x.second > y.second;
  });
  for (auto [reading, symbol] : removals) removeSymbol(*reading, symbol);
}

}  // namespace otter::recognition
