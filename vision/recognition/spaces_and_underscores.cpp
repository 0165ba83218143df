// The cells between the characters of a monospaced line: blank, an underscore or a glyph, and
// the spaces and underscores of the reading settled by them.
#include "vision/recognition/text_regions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vision/recognition/symbol_confidence.h"
#include "vision/recognition/text_regions_shared.h"

namespace otter::recognition {

using regions::isAsciiLetter;
using regions::isPrintableAscii;
using regions::median;
using regions::Symbol;

namespace {

// The middle of a cell, this far either side of its centre (in advances): every glyph has ink
// there, and the neighbours' glyphs do not reach it even where the recogniser's boxes place the
// cell a fifth of an advance off.
constexpr double kCellMiddle = 0.3;
// The stroke of an underscore covers at least this share of the middle of its cell.
constexpr double kStrokeCover = 0.8;
// Two characters stand a whole number of advances apart give or take this (in advances).
constexpr double kCellFit = 0.35;
// A wider gap splits the line (findTextLines), so more cells than this are not expected.
constexpr long kMostCells = 8;

// The columns of `ink` whose centres lie between picture x `from` and `to`; first > last when
// there are none.
std::pair<long, long> columnsBetween(const LineReading::Ink& ink, double from, double to) {
  const long first = static_cast<long>(std::ceil((from - ink.originX) * ink.scale - 0.5));
  const long last = static_cast<long>(std::floor((to - ink.originX) * ink.scale - 0.5));
  return {std::max(0L, first), std::min(last, static_cast<long>(ink.columns.size()) - 1)};
}

struct CellJudgement {
  CellContent content = CellContent::other;
  int top = -1;  // the rows of an underscore's stroke
  int bottom = -1;
};

CellJudgement judgeCell(const LineReading::Ink& ink, double centre, double advance,
                        double baseline) {
  // The stroke may reach a picture pixel above the last row of the bodies (enlarging blurs it),
  // and goes no deeper than the descenders of the fonts that set it lowest.
  const double highest = baseline - ink.scale;
  const double lowest = baseline + (advance / 2 + 1) * ink.scale;
  enum class Kind { blank, stroke, body };
  const auto kind = [&](long c) {
    const LineReading::Ink::Column& column = ink.columns[static_cast<std::size_t>(c)];
    if (!column.inked()) return Kind::blank;
    return column.top < highest || column.bottom > lowest ? Kind::body : Kind::stroke;
  };
  CellJudgement judged;
  const auto [first, last] =
      columnsBetween(ink, centre - kCellMiddle * advance, centre + kCellMiddle * advance);
  if (first > last) return judged;
  long stroke = 0;
  for (long c = first; c <= last; ++c) {
    const Kind k = kind(c);
    if (k == Kind::body) return judged;
    if (k == Kind::blank) continue;
    ++stroke;
    const LineReading::Ink::Column& column = ink.columns[static_cast<std::size_t>(c)];
    judged.top = judged.top < 0 ? column.top : std::min<int>(judged.top, column.top);
    judged.bottom = std::max<int>(judged.bottom, column.bottom);
  }
  if (stroke == 0) {
    judged.content = CellContent::blank;
    return judged;
  }
  if (static_cast<double>(stroke) < kStrokeCover * static_cast<double>(last - first + 1))
    return judged;
  // A stroke along the bottom with a stem beside it is an L (or E, b, k...): outside the middle
  // too, the cell holds no body ink, bar a neighbour's glyph that reaches in across its edge.
  const auto [left, right] = columnsBetween(ink, centre - advance / 2, centre + advance / 2);
  long from = left, to = right;
  while (from < first && kind(from) == Kind::body) ++from;
  while (to > last && kind(to) == Kind::body) --to;
  for (long c = from; c < first; ++c)
    if (kind(c) == Kind::body) return judged;
  for (long c = last + 1; c <= to; ++c)
    if (kind(c) == Kind::body) return judged;
  judged.content = CellContent::underscore;
  return judged;
}

// The row the glyphs of a reading stand on: over the letters and digits without a descender, the
// lowest ink in the middle of each one's box, the middle value of those. Nothing when too few
// letters tell.
std::optional<double> baselineOf(const LineReading& reading) {
  const std::u16string& string = reading.text.string;
  std::vector<double> bottoms;
  for (std::size_t i = 0; i < reading.text.symbols.size(); ++i) {
    const Symbol& symbol = reading.text.symbols[i];
    const char16_t c = string[static_cast<std::size_t>(symbol.begin)];
    const bool descends = std::u16string_view(u"gjpqyJQ").find(c) != std::u16string_view::npos;
    if (symbol.end != symbol.begin + 1 || descends ||
        !((c >= u'0' && c <= u'9') || isAsciiLetter(string, symbol)))
      continue;
    const LineReading::Span& span = reading.spans[i];
    const double inset = (span.right - span.left) / 5;
    const auto [first, last] = columnsBetween(reading.ink, span.left + inset, span.right - inset);
    int bottom = -1;
    for (long column = first; column <= last; ++column)
      bottom = std::max<int>(bottom, reading.ink.columns[static_cast<std::size_t>(column)].bottom);
    if (bottom >= 0) bottoms.push_back(bottom);
  }
  constexpr std::size_t kMinLetters = 3;
  if (bottoms.size() < kMinLetters) return std::nullopt;
  return median(std::move(bottoms));
}

// The advance finer than monospaceAdvance's middle value (box edges are whole pixels of the
// crop, so pitches come in steps): the mean of the neighbouring pitches close to it.
double meanAdvance(const LineReading& reading, double advance) {
  const std::vector<Symbol>& symbols = reading.text.symbols;
  double sum = 0;
  int pairs = 0;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    if (symbols[i + 1].begin != symbols[i].end ||
        !isPrintableAscii(reading.text.string, symbols[i]) ||
        !isPrintableAscii(reading.text.string, symbols[i + 1]))
      continue;
    const double pitch = reading.spans[i + 1].centre() - reading.spans[i].centre();
    if (std::abs(pitch - advance) > advance / 5) continue;
    sum += pitch;
    ++pairs;
  }
  return pairs > 0 ? sum / pairs : advance;
}

}  // namespace

CellContent cellContent(const LineReading::Ink& ink, double centre, double advance,
                        double baseline) {
  return judgeCell(ink, centre, advance, baseline).content;
}

void settleSpacesAndUnderscores(LineReading& reading, int pictureWidth, int pictureHeight) {
  RecognizedText& text = reading.text;
  const std::size_t count = text.symbols.size();
  if (reading.ink.columns.empty() || reading.spans.size() != count ||
      reading.confidences.size() != count)
    return;
  const double typical = monospaceAdvance(reading);
  if (typical <= 0) return;
  const std::optional<double> baseline = baselineOf(reading);
  if (!baseline) return;
  const double advance = meanAdvance(reading, typical);

  const auto isUnderscore = [&](std::size_t i) {
    const Symbol& symbol = text.symbols[i];
    return symbol.end == symbol.begin + 1 &&
           text.string[static_cast<std::size_t>(symbol.begin)] == u'_';
  };
  // Where the glyph of each one-cell character stands, to place the cells between them: the
  // middle of its box, or for a box a few cells wide (the recogniser gives a character the cells
  // of underscores or spaces it did not read) the one cell of the box that holds a glyph, else
  // the cell an advance from a neighbour in the same word, if that holds a glyph. Nothing where
  // that is unclear, and nothing for underscores: the recogniser gives one box to two of them.
  std::vector<std::optional<double>> centres(count);
  std::vector<bool> wide(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (!isPrintableAscii(text.string, text.symbols[i]) || isUnderscore(i)) continue;
    const LineReading::Span& span = reading.spans[i];
    const double width = span.right - span.left;
    if (width <= 1.5 * advance) {
      centres[i] = span.centre();
      continue;
    }
    wide[i] = true;
    const long cells = std::lround(width / advance);
    if (cells > kMostCells) continue;
    const double step = width / static_cast<double>(cells);
    std::optional<double> glyph;
    bool clear = true;
    for (long k = 0; k < cells && clear; ++k) {
      const double centre = span.left + (static_cast<double>(k) + 0.5) * step;
      if (cellContent(reading.ink, centre, step, *baseline) != CellContent::other) continue;
      clear = !glyph;
      glyph = centre;
    }
    if (clear) centres[i] = glyph;
  }
  const auto placeBy = [&](std::size_t i, std::size_t neighbour, double offset) {
    const LineReading::Span& span = reading.spans[i];
    if (!wide[i] || centres[i] || !centres[neighbour]) return;
    const double centre = *centres[neighbour] + offset;
    if (centre > span.left && centre < span.right &&
        cellContent(reading.ink, centre, advance, *baseline) == CellContent::other)
      centres[i] = centre;
  };
  for (std::size_t i = 1; i < count; ++i)
    if (text.symbols[i - 1].end == text.symbols[i].begin) placeBy(i, i - 1, advance);
  for (std::size_t i = count; i-- > 1;)
    if (text.symbols[i - 1].end == text.symbols[i].begin) placeBy(i - 1, i, -advance);

  struct Cell {
    char16_t content = u' ';
    double centre = 0;
    double width = 0;
    int top = -1;  // an underscore's stroke, in rows of the crop
    int bottom = -1;
  };
  struct Gap {
    std::size_t left = 0;  // the symbols on either side
    std::size_t right = 0;
    std::vector<Cell> cells;
  };
  std::vector<Gap> gaps;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t left = kNone;
  for (std::size_t right = 0; right < count; ++right) {
    if (!centres[right]) {
      // Underscores between two such characters are judged with the cells; anything else
      // breaks the chain.
      if (!isUnderscore(right)) left = kNone;
      continue;
    }
    const std::size_t from = left;
    left = right;
    if (from == kNone) continue;
    const Symbol& a = text.symbols[from];
    const Symbol& b = text.symbols[right];
    const std::u16string_view between(text.string.data() + a.end,
                                      static_cast<std::size_t>(b.begin - a.end));
    if (between.find_first_not_of(u" _") != std::u16string_view::npos) continue;
    const double pitch = *centres[right] - *centres[from];
    const long cells = std::lround(pitch / advance);
    if (cells < 1 || cells > kMostCells ||
        std::abs(pitch - static_cast<double>(cells) * advance) > kCellFit * advance)
      continue;
    // The cells between the two, placed by the two themselves: a long line's advance drifts.
    const double step = pitch / static_cast<double>(cells);
    Gap gap{from, right, {}};
    bool decided = true;
    std::size_t underscores = 0;
    for (long k = 1; k < cells && decided; ++k) {
      const double centre = *centres[from] + static_cast<double>(k) * step;
      const CellJudgement judged = judgeCell(reading.ink, centre, step, *baseline);
      decided = judged.content != CellContent::other;
      const bool underscore = judged.content == CellContent::underscore;
      underscores += underscore ? 1 : 0;
      gap.cells.push_back({underscore ? u'_' : u' ', centre, step, judged.top, judged.bottom});
    }
    // The recogniser's own underscores stay: a gap where the picture shows fewer is left alone.
    const std::size_t read = right - from - 1;
    if (!decided || underscores < read) continue;
    std::u16string decidedText;
    for (const Cell& cell : gap.cells) decidedText.push_back(cell.content);
    if (decidedText == between && underscores == read) continue;
    gaps.push_back(std::move(gap));
  }
  if (gaps.empty()) return;

  RecognizedText settled = text;
  settled.string.clear();
  settled.symbols.clear();
  std::vector<LineReading::Span> spans;
  std::vector<float> confidences;
  std::size_t copied = 0;      // code units of the old string taken over
  std::size_t nextSymbol = 0;  // old symbols taken over
  const auto add = [&](Symbol symbol, const LineReading::Span& span, float confidence) {
    settled.symbols.push_back(symbol);
    spans.push_back(span);
    confidences.push_back(confidence);
  };
  // The old text up to code unit `end` and its symbols before `endSymbol`, at their new offsets.
  const auto copyUpTo = [&](std::size_t end, std::size_t endSymbol) {
    const int shift = static_cast<int>(settled.string.size()) - static_cast<int>(copied);
    settled.string.append(text.string, copied, end - copied);
    copied = end;
    for (; nextSymbol < endSymbol; ++nextSymbol) {
      Symbol symbol = text.symbols[nextSymbol];
      symbol.begin += shift;
      symbol.end += shift;
      add(symbol, reading.spans[nextSymbol], reading.confidences[nextSymbol]);
    }
  };
  for (const Gap& gap : gaps) {
    copyUpTo(static_cast<std::size_t>(text.symbols[gap.left].end), gap.left + 1);
    // The recogniser's underscores take the underscore cells nearest to them, in order.
    std::vector<std::size_t> drawn;  // indices of the underscore cells
    for (std::size_t k = 0; k < gap.cells.size(); ++k)
      if (gap.cells[k].content == u'_') drawn.push_back(k);
    std::vector<std::size_t> owner(gap.cells.size(), kNone);
    const std::size_t read = gap.right - gap.left - 1;
    std::size_t lowest = 0;
    for (std::size_t t = 0; t < read; ++t) {
      const double centre = reading.spans[gap.left + 1 + t].centre();
      std::size_t best = lowest;
      for (std::size_t j = lowest; j + (read - t) <= drawn.size(); ++j)
        if (std::abs(gap.cells[drawn[j]].centre - centre) <
            std::abs(gap.cells[drawn[best]].centre - centre))
          best = j;
      owner[drawn[best]] = gap.left + 1 + t;
      lowest = best + 1;
    }
    for (std::size_t k = 0; k < gap.cells.size(); ++k) {
      const Cell& cell = gap.cells[k];
      const int at = static_cast<int>(settled.string.size());
      settled.string.push_back(cell.content);
      if (cell.content != u'_') continue;
      if (owner[k] != kNone) {
        Symbol symbol = text.symbols[owner[k]];
        symbol.begin = at;
        symbol.end = at + 1;
        add(symbol, reading.spans[owner[k]], reading.confidences[owner[k]]);
        continue;
      }
      // A new underscore: the cell across, the stroke's rows down.
      const LineReading::Ink& ink = reading.ink;
      const double x0 = std::clamp(std::floor(cell.centre - cell.width / 2), 0.0,
                                   static_cast<double>(pictureWidth));
      const double x1 = std::clamp(std::ceil(cell.centre + cell.width / 2), 0.0,
                                   static_cast<double>(pictureWidth));
      const double y0 = std::clamp(std::floor(ink.originY + cell.top / ink.scale), 0.0,
                                   static_cast<double>(pictureHeight));
      const double y1 = std::clamp(std::ceil(ink.originY + (cell.bottom + 1) / ink.scale), 0.0,
                                   static_cast<double>(pictureHeight));
      const PixelRect box{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0)};
      add({at, at + 1, normalizedFromPixels(box, pictureWidth, pictureHeight)},
          {cell.centre - cell.width / 2, cell.centre + cell.width / 2}, kFromThePicture);
    }
    copied = static_cast<std::size_t>(text.symbols[gap.right].begin);
    nextSymbol = gap.right;
  }
  copyUpTo(text.string.size(), count);
  reading.text = std::move(settled);
  reading.spans = std::move(spans);
  reading.confidences = std::move(confidences);
}

}  // namespace otter::recognition
