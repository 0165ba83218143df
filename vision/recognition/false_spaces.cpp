// Closing the spaces a recogniser puts between neighbouring characters of a monospaced line.
#include "vision/recognition/text_regions.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vision/recognition/text_regions_shared.h"

namespace otter::recognition {

using regions::isPrintableAscii;
using regions::Symbol;

void closeFalseSpaces(LineReading& reading) {
  const double advance = monospaceAdvance(reading);
  if (advance <= 0) return;
  RecognizedText& text = reading.text;
  const std::vector<Symbol>& symbols = text.symbols;
  std::vector<bool> drop(text.string.size(), false);
  bool any = false;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    const Symbol& a = symbols[i];
    const Symbol& b = symbols[i + 1];
    if (b.begin == a.end || !isPrintableAscii(text.string, a) || !isPrintableAscii(text.string, b))
      continue;
    bool onlySpaces = true;
    for (int c = a.end; c < b.begin; ++c) onlySpaces = onlySpaces && text.string[c] == u' ';
    if (!onlySpaces) continue;
    // One advance apart, with room for the recogniser's loose boxes; a real space gives two.
    const double pitch = reading.spans[i + 1].centre() - reading.spans[i].centre();
    bool joined = pitch > 0 && pitch < 1.75 * advance;
    const int spaces = b.begin - a.end;
    const bool misplaced = pitch <= 0 || pitch > (spaces + 1.5) * advance;
    const LineReading::Span& left = reading.spans[i];
    if (misplaced && !reading.ink.columns.empty() && left.right - left.left <= 1.5 * advance) {
      // The picture tells: a space leaves the cell after the left character blank, while
      // neighbouring letters leave only a sliver between them.
      const double centre = left.centre();
      joined =
          reading.ink.widestGap(centre + 0.3 * advance, centre + 1.5 * advance) < 0.6 * advance;
    } else if (misplaced && !reading.ink.columns.empty()) {
      // Boxes out of place on both sides (the recogniser sometimes stretches one box over its
      // neighbours' cells and piles theirs up after it): the picture between the nearest
      // well-formed boxes on either side decides, and a space there leaves a blank cell.
      const auto wellFormed = [&](std::size_t k) {
        return reading.spans[k].right - reading.spans[k].left <= 1.5 * advance;
      };
      std::size_t l = i;
      while (l > 0 && !wellFormed(l)) --l;
      std::size_t r = i + 1;
      while (r + 1 < symbols.size() && !wellFormed(r)) ++r;
      const bool anchored =
          wellFormed(l) && wellFormed(r) && reading.spans[r].left > reading.spans[l].right;
      joined = anchored &&
               reading.ink.widestGap(reading.spans[l].right, reading.spans[r].left) < 0.6 * advance;
    } else if (misplaced && i > 0 && i + 2 < symbols.size()) {
      // The two are further apart than the spaces between them allow, or in the wrong order: one
      // of the boxes is misplaced (it happens next to a dubious space). Measure between the
      // characters on either side instead: three advances apart without a space, four with.
      const Symbol& before = symbols[i - 1];
      const Symbol& after = symbols[i + 2];
      const double wide = reading.spans[i + 2].centre() - reading.spans[i - 1].centre();
      joined = before.end == a.begin && b.end == after.begin &&
               isPrintableAscii(text.string, before) && isPrintableAscii(text.string, after) &&
               wide > 0 && wide < 3.5 * advance;
    }
    if (!joined) continue;
    for (int c = a.end; c < b.begin; ++c) drop[static_cast<std::size_t>(c)] = true;
    any = true;
  }
  if (!any) return;
  std::vector<int> removedBefore(text.string.size() + 1, 0);
  std::u16string kept;
  for (std::size_t c = 0; c < text.string.size(); ++c) {
    removedBefore[c + 1] = removedBefore[c] + (drop[c] ? 1 : 0);
    if (!drop[c]) kept.push_back(text.string[c]);
  }
  for (Symbol& symbol : text.symbols) {
    symbol.begin -= removedBefore[static_cast<std::size_t>(symbol.begin)];
    symbol.end -= removedBefore[static_cast<std::size_t>(symbol.end)];
  }
  text.string = std::move(kept);
}

}  // namespace otter::recognition
