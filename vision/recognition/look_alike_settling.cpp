// Settling digit/letter look-alikes of a line with a second reading of it.
#include "vision/recognition/text_regions.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "vision/recognition/symbol_confidence.h"
#include "vision/recognition/text_regions_shared.h"

namespace otter::recognition {

using regions::Symbol;

namespace {

// A run of symbols with nothing between them, and its columns in the picture.
struct Word {
  std::size_t first = 0;  // symbols [first, last]
  std::size_t last = 0;
  double left = 0;
  double right = 0;
};

std::vector<Word> wordsOf(const LineReading& reading) {
  std::vector<Word> words;
  const std::vector<Symbol>& symbols = reading.text.symbols;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i == 0 || symbols[i].begin != symbols[i - 1].end)
      words.push_back({i, i, reading.spans[i].left, reading.spans[i].right});
    Word& word = words.back();
    word.last = i;
    word.left = std::min(word.left, reading.spans[i].left);
    word.right = std::max(word.right, reading.spans[i].right);
  }
  return words;
}

bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

bool isLetterOrDigit(char16_t c) {
  return isDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The character of a one-unit symbol, or 0.
char16_t charOf(const LineReading& reading, std::size_t symbol) {
  const Symbol& s = reading.text.symbols[symbol];
  return s.end == s.begin + 1 ? reading.text.string[static_cast<std::size_t>(s.begin)] : u'\0';
}

}  // namespace

void settleLookAlikes(LineReading& reading, const LineReading& other) {
  const auto complete = [](const LineReading& r) {
    return r.spans.size() == r.text.symbols.size() && r.confidences.size() == r.text.symbols.size();
  };
  if (!complete(reading) || !complete(other)) return;
  const std::vector<Word> ours = wordsOf(reading);
  const std::vector<Word> theirs = wordsOf(other);
  // Walk both word lists in column order, taking groups of words that overlap one another.
  std::size_t o = 0, t = 0;
  while (o < ours.size()) {
    while (t < theirs.size() && theirs[t].right <= ours[o].left) ++t;
    const std::size_t oursBegin = o, theirsBegin = t;
    double right = ours[o++].right;
    for (bool grew = true; grew;) {
      grew = false;
      for (; t < theirs.size() && theirs[t].left < right; ++t, grew = true)
        right = std::max(right, theirs[t].right);
      for (; o < ours.size() && ours[o].left < right; ++o, grew = true)
        right = std::max(right, ours[o].right);
    }
    // Only groups split alike can be compared symbol by symbol.
    bool alike = o - oursBegin == t - theirsBegin;
    for (std::size_t k = 0; alike && k < o - oursBegin; ++k)
      alike = ours[oursBegin + k].last - ours[oursBegin + k].first ==
              theirs[theirsBegin + k].last - theirs[theirsBegin + k].first;
    if (!alike) continue;
    for (std::size_t k = 0; k < o - oursBegin; ++k) {
      const Word& a = ours[oursBegin + k];
      const Word& b = theirs[theirsBegin + k];
      for (std::size_t n = 0; n <= a.last - a.first; ++n) {
        const std::size_t mine = a.first + n, theirsAt = b.first + n;
        const char16_t ourChar = charOf(reading, mine);
        const char16_t theirChar = charOf(other, theirsAt);
        if (!isLetterOrDigit(ourChar) || !isLetterOrDigit(theirChar) ||
            isDigit(ourChar) == isDigit(theirChar) ||
            reading.confidences[mine] >= kSecondLookDoubt ||
            other.confidences[theirsAt] < kSecondLookDoubt)
          continue;
        reading.text.string[static_cast<std::size_t>(reading.text.symbols[mine].begin)] = theirChar;
        reading.confidences[mine] = other.confidences[theirsAt];
      }
    }
  }
}

}  // namespace otter::recognition
