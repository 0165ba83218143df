// Validators that reject look-alikes of secrets and card numbers.
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <cmath>
#include <map>
#include <memory>

#include "vision/detect/sensitive.h"

namespace otter::detect {
namespace {

bool isNumeric(UChar32 c) {
  return u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

template <typename F>
void forEachCodePoint(std::u16string_view text, F&& f) {
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(text.data(), i, length, c);
    f(c);
  }
}

struct UTextClose {
  void operator()(UText* t) const { utext_close(t); }
};

// Extended grapheme clusters of the text, each counted; empty when ICU cannot segment it.
std::map<std::u16string_view, int> countGraphemes(std::u16string_view text, int& total) {
  std::map<std::u16string_view, int> counts;
  total = 0;
  UErrorCode status = U_ZERO_ERROR;
  // One segmenter per thread: creating one costs far more than a short validation.
  thread_local std::unique_ptr<icu::BreakIterator> segmenter(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (!segmenter) return counts;
  status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextClose> utext(
      utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) return counts;
  segmenter->setText(utext.get(), status);
  if (U_FAILURE(status)) return counts;
  int32_t begin = segmenter->first();
  for (int32_t end = segmenter->next(); end != icu::BreakIterator::DONE;
       begin = end, end = segmenter->next()) {
    ++counts[text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin))];
    ++total;
  }
  return counts;
}

}  // namespace

std::size_t countNumeric(std::u16string_view text) {
  std::size_t count = 0;
  forEachCodePoint(text, [&](UChar32 c) { count += isNumeric(c) ? 1 : 0; });
  return count;
}

bool looksRandom(std::u16string_view text) {
  bool lower = false;
  bool upper = false;
  bool numeric = false;
  forEachCodePoint(text, [&](UChar32 c) {
    lower = lower || u_isULowercase(c);
    upper = upper || u_isUUppercase(c);
    numeric = numeric || isNumeric(c);
  });
  if (!numeric || !(lower || upper)) return false;

  int total = 0;
  const auto counts = countGraphemes(text, total);
  if (total == 0) return false;
  double entropy = 0.0;
  for (const auto& [cluster, count] : counts) {
    const double p = static_cast<double>(count) / total;
    entropy -= p * std::log2(p);
  }
  return entropy >= 4.0;
}

bool luhn(std::u16string_view text) {
  std::vector<double> digits;
  forEachCodePoint(text, [&](UChar32 c) {
    const double value = u_getNumericValue(c);
    if (value != U_NO_NUMERIC_VALUE && value >= 0 && std::floor(value) == value) {
      digits.push_back(value);
    }
  });
  if (digits.size() < 13 || digits.size() > 19) return false;
  double sum = 0;
  std::size_t position = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++position) {
    double value = position % 2 == 1 ? *it * 2 : *it;
    if (value >= 10) value -= 9;
    sum += value;
  }
  return std::fmod(sum, 10.0) == 0.0;
}

}  // namespace otter::detect
