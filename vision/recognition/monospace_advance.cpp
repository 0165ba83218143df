// Whether a reading is set in a monospaced font, and its advance.
#include "vision/recognition/text_regions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "vision/recognition/text_regions_shared.h"

namespace otter::recognition {

using regions::isAsciiLetter;
using regions::isPrintableAscii;
using regions::median;
using regions::Symbol;

namespace {

// Glyphs that a proportional font sets in about half the width of an ordinary letter.
bool isNarrowGlyph(char16_t c) {
  return c == u'i' || c == u'l' || c == u'j' || c == u'I' || c == u'J' || c == u'.' || c == u':' ||
         c == u';' || c == u',' || c == u'!' || c == u'\'' || c == u'|';
}

}  // namespace

double monospaceAdvance(const LineReading& reading) {
  const std::u16string& string = reading.text.string;
  const std::vector<Symbol>& symbols = reading.text.symbols;
  if (reading.spans.size() != symbols.size()) return 0;
  std::vector<double> pitches;  // between neighbours with a letter
  std::vector<double> narrow;   // the same, where one of the two is a narrow glyph
  std::size_t lowercase = 0;    // pairs with a small letter
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    const Symbol& a = symbols[i];
    const Symbol& b = symbols[i + 1];
    // Only pairs with a letter count: proportional fonts give all digits one width too.
    if (b.begin != a.end || !isPrintableAscii(string, a) || !isPrintableAscii(string, b) ||
        !(isAsciiLetter(string, a) || isAsciiLetter(string, b)))
      continue;
    const char16_t first = string[static_cast<std::size_t>(a.begin)];
    const char16_t second = string[static_cast<std::size_t>(b.begin)];
    const double pitch = reading.spans[i + 1].centre() - reading.spans[i].centre();
    // Boxes piled up on one another are the recogniser's, not the font's: no font sets two
    // neighbours in one place.
    if (pitch < 1) continue;
    pitches.push_back(pitch);
    if (isNarrowGlyph(first) || isNarrowGlyph(second)) narrow.push_back(pitch);
    if ((first >= u'a' && first <= u'z') || (second >= u'a' && second <= u'z')) ++lowercase;
  }
  constexpr std::size_t kMinPairs = 12;
  if (pitches.size() < kMinPairs) return 0;
  const double advance = median(pitches);
  if (advance <= 0) return 0;
  const double tolerance = std::max(0.5, advance / 5);
  const auto regular = std::count_if(pitches.begin(), pitches.end(), [&](double pitch) {
    return std::abs(pitch - advance) <= tolerance;
  });
  // Proportional text gets up to about three quarters here (letters of similar width side by
  // side), so more is needed:
  if (regular * 4 < static_cast<std::ptrdiff_t>(pitches.size()) * 3) return 0;
  constexpr std::size_t kMinNarrowPairs = 2;
  if (narrow.size() >= kMinNarrowPairs) {
    // beside a narrow glyph a proportional font moves the neighbour in, to about seven tenths of
    // the usual distance, while a monospaced font keeps every cell as wide as the others;
    if (median(narrow) < 0.85 * advance) return 0;
  } else {
    // without one, capitals alone are too even to tell, so small letters must be there.
    constexpr std::size_t kMinLowercasePairs = 4;
    if (lowercase < kMinLowercasePairs) return 0;
  }
  return advance;
}

}  // namespace otter::recognition
