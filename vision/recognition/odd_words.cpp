#include "vision/recognition/odd_words.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace otter::recognition {

namespace {

// Hangul as screens write it: syllables. A lone letter of the alphabet (a compatibility jamo
// such as ㅁ) is what a recogniser makes of a stray stroke, not Korean text.
bool isHangulSyllable(char16_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF);
}

bool isSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Signs that words, addresses, paths, numbers and tokens are made of, typographic quotes and
// dashes among them, and the stars of a hidden password.
bool isUsual(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
         std::u16string_view(u"@._-/:+=%?&#~,;!'\"()$*\u2018\u2019\u201C\u201D\u2013\u2014\u2026")
                 .find(c) != std::u16string_view::npos;
}

struct Oddness {
  int signs = 0;
  bool nonAscii = false;
};

bool isAsciiLetterOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isHangulLetter(char16_t c) {
  return c >= 0x3130 && c <= 0x318F;
}

Oddness oddnessOf(std::u16string_view word) {
  // Letters of the Hangul alphabet alone are Korean chat (ㅋㅋ, ㅠㅠ); among Latin letters and
  // digits they are strays.
  const bool latin = std::ranges::any_of(word, isAsciiLetterOrDigit);
  Oddness odd;
  for (char16_t c : word) {
    if (isUsual(c) || isHangulSyllable(c) || (!latin && isHangulLetter(c))) continue;
    ++odd.signs;
    odd.nonAscii = odd.nonAscii || c >= 0x80;
  }
  return odd;
}

double meanConfidence(const std::vector<platform::EngineSymbol>& symbols, std::size_t first,
                      std::size_t last) {
  double sum = 0;
  for (std::size_t i = first; i <= last; ++i) sum += symbols[i].confidence;
  return sum / static_cast<double>(last - first + 1);
}

// Where each symbol's text starts in the line's text: the next occurrence after the one before.
std::optional<std::vector<std::size_t>> symbolOffsets(const platform::EngineLine& line) {
  std::vector<std::size_t> at;
  std::size_t cursor = 0;
  for (const platform::EngineSymbol& symbol : line.symbols) {
    const std::size_t found = line.text.find(symbol.text, cursor);
    if (found == std::u16string::npos) return std::nullopt;
    at.push_back(found);
    cursor = found + symbol.text.size();
  }
  return at;
}

}  // namespace

bool looksMisread(std::u16string_view word) {
  constexpr std::size_t kShortest = 4;
  if (word.size() < kShortest || std::ranges::any_of(word, isHangulSyllable)) return false;
  const Oddness odd = oddnessOf(word);
  return (odd.signs >= 2 && odd.nonAscii) ||
         (odd.signs >= 3 && 4 * static_cast<std::size_t>(odd.signs) >= word.size());
}

void readOddWordsAlone(platform::LineEngine& engine, const platform::GrayView& image,
                       std::vector<platform::EngineLine>& lines) {
  // A line of jumbles costs a read a word: a few are enough for what this mends.
  constexpr int kMostPerLine = 3;
  for (platform::EngineLine& line : lines) {
    const std::optional<std::vector<std::size_t>> offsets = symbolOffsets(line);
    if (!offsets || line.symbols.empty()) continue;
    const std::vector<std::size_t>& at = *offsets;
    std::vector<platform::EngineSymbol>& symbols = line.symbols;
    // Words from the last one back, so that the offsets of those before stay valid.
    int reread = 0;
    for (std::size_t last = symbols.size(); last-- > 0 && reread < kMostPerLine;) {
      std::size_t first = last;
      while (first > 0 && at[first - 1] + symbols[first - 1].text.size() == at[first]) --first;
      const std::size_t wordStart = first;
      // Latin text set right after Hangul with no space ("이메일:kim@…") joins the Hangul word:
      // what follows the last Hangul syllable is judged, and read again, on its own.
      for (std::size_t i = last + 1; i-- > first;) {
        if (std::ranges::any_of(symbols[i].text, isHangulSyllable)) {
          first = i + 1;
          break;
        }
      }
      // The sign that ends the Hangul ("이메일:") stays with it.
      while (first > wordStart && first < last && !symbols[first].text.empty() &&
             std::u16string_view(u":;,(").find(symbols[first].text.front()) !=
                 std::u16string_view::npos) {
        ++first;
      }
      if (first > last) {
        last = wordStart;
        continue;
      }
      const std::size_t begin = at[first];
      const std::size_t end = at[last] + symbols[last].text.size();
      const std::u16string_view word = std::u16string_view(line.text).substr(begin, end - begin);
      const std::size_t wordFirst = first;
      const std::size_t wordLast = last;
      last = wordStart;  // the loop steps to the word before
      if (!looksMisread(word)) continue;
      ++reread;

      int left = symbols[wordFirst].box.x, right = symbols[wordFirst].box.right();
      for (std::size_t i = wordFirst; i <= wordLast; ++i) {
        left = std::min(left, symbols[i].box.x);
        right = std::max(right, symbols[i].box.right());
      }
      // A margin of a fifth of the line's height, but no more than half way to a neighbour.
      const int margin = std::max(2, image.height / 5);
      int x0 = std::max(0, left - margin);
      int x1 = std::min(image.width, right + margin);
      if (wordFirst > 0) x0 = std::max(x0, (symbols[wordFirst - 1].box.right() + left) / 2);
      if (wordLast + 1 < symbols.size())
        x1 = std::min(x1, (right + symbols[wordLast + 1].box.x + 1) / 2);
      if (x1 - x0 < 2) continue;
      const int width = x1 - x0;
      std::vector<std::uint8_t> crop(static_cast<std::size_t>(width) * image.height);
      for (int y = 0; y < image.height; ++y)
        std::copy_n(image.pixels + static_cast<std::size_t>(y) * image.width + x0, width,
                    crop.begin() + static_cast<std::ptrdiff_t>(y) * width);
      std::vector<platform::EngineLine> alone = engine.read({crop.data(), width, image.height});
      if (alone.size() != 1 || alone.front().symbols.empty()) continue;
      platform::EngineLine& found = alone.front();
      std::u16string text = std::move(found.text);
      while (!text.empty() && isSpace(text.back())) text.pop_back();
      const auto lead = std::ranges::find_if_not(text, isSpace) - text.begin();
      text.erase(0, static_cast<std::size_t>(lead));
      if (text.empty()) continue;
      const Oddness before = oddnessOf(word);
      const Oddness after = oddnessOf(text);
      if (after.signs >= before.signs ||
          meanConfidence(found.symbols, 0, found.symbols.size() - 1) <
              meanConfidence(symbols, wordFirst, wordLast))
        continue;
      for (platform::EngineSymbol& symbol : found.symbols) symbol.box.x += x0;
      line.text.replace(begin, end - begin, text);
      symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(wordFirst),
                    symbols.begin() + static_cast<std::ptrdiff_t>(wordLast) + 1);
      symbols.insert(symbols.begin() + static_cast<std::ptrdiff_t>(wordFirst),
                     found.symbols.begin(), found.symbols.end());
    }
  }
}

}  // namespace otter::recognition
