// What the stages of the text regions share: the symbols of a reading, which of them are
// printable ASCII or letters, and the middle value of a set. Internal to those stages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "vision/recognition/text_regions.h"

namespace otter::recognition::regions {

using Symbol = RecognizedText::Symbol;

inline bool isPrintableAscii(const std::u16string& string, const Symbol& symbol) {
  return symbol.end == symbol.begin + 1 && string[symbol.begin] > u' ' &&
         string[symbol.begin] < 0x7f;
}

inline bool isAsciiLetter(const std::u16string& string, const Symbol& symbol) {
  const char16_t c = string[symbol.begin];
  return symbol.end == symbol.begin + 1 && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
}

inline double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace otter::recognition::regions
