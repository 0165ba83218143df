#include "vision/digit_group_gaps.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "vision/detect/sensitive.h"

namespace otter::vision {
namespace {

bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A gap this many digit widths wider than the usual one between the run's digits is a space:
// proportional and monospaced screen fonts set a space at about half a digit's width.
constexpr double kSpaceWidths = 0.3;

// Group sizes a run may be cut into.
bool cardGroups(const std::vector<int>& groups) {
  int digits = 0;
  for (const int size : groups) digits += size;
  return groups.size() >= 3 && digits >= 13 && digits <= 19 &&
         std::ranges::all_of(groups, [](int size) { return size >= 3 && size <= 6; });
}

bool phoneGroups(const std::vector<int>& groups, char16_t first, char16_t second) {
  return groups.size() == 3 && first == u'0' && second != u'0' && groups[0] >= 2 &&
         groups[0] <= 3 && groups[1] >= 3 && groups[1] <= 4 && groups[2] == 4;
}

// Where in [begin, end) of the run the spaces go, when the picture shows them and the number
// then holds together; nothing otherwise.
std::optional<std::vector<int>> spacesIn(const recognition::RecognizedText& text, int begin,
                                         int end) {
  // One box per digit, in order.
  std::vector<const recognition::RecognizedText::Symbol*> boxes(
      static_cast<std::size_t>(end - begin), nullptr);
  for (const auto& symbol : text.symbols) {
    if (symbol.end - symbol.begin == 1 && symbol.begin >= begin && symbol.begin < end) {
      boxes[static_cast<std::size_t>(symbol.begin - begin)] = &symbol;
    }
  }
  if (std::ranges::any_of(boxes, [](const auto* box) { return box == nullptr; })) {
    return std::nullopt;
  }
  std::vector<double> widths, gaps;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    widths.push_back(boxes[i]->box.width);
    if (i > 0) gaps.push_back(boxes[i]->box.x - (boxes[i - 1]->box.x + boxes[i - 1]->box.width));
  }
  const double width = median(widths);
  const double usual = median(gaps);
  if (!(width > 0)) return std::nullopt;
  std::vector<int> cuts;
  std::vector<int> groups;
  int start = 0;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (gaps[i] - usual >= kSpaceWidths * width) {
      const int at = static_cast<int>(i) + 1;
      cuts.push_back(begin + at);
      groups.push_back(at - start);
      start = at;
    }
  }
  if (cuts.empty()) return std::nullopt;
  groups.push_back(end - begin - start);
  const std::u16string_view digits =
      std::u16string_view(text.string)
          .substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
  if (cardGroups(groups) && detect::luhn(digits)) return cuts;
  if (phoneGroups(groups, digits[0], digits[1])) return cuts;
  return std::nullopt;
}

}  // namespace

recognition::RecognizedText withDigitGroupGaps(recognition::RecognizedText text) {
  std::vector<int> cuts;
  const int size = static_cast<int>(text.string.size());
  int at = 0;
  while (at < size) {
    if (!isDigit(text.string[static_cast<std::size_t>(at)])) {
      ++at;
      continue;
    }
    int end = at;
    while (end < size && isDigit(text.string[static_cast<std::size_t>(end)])) ++end;
    // A number standing on its own: not part of a longer word or a decimal.
    const bool alone = (at == 0 || !std::iswalnum(text.string[static_cast<std::size_t>(at - 1)])) &&
                       (end == size || !std::iswalnum(text.string[static_cast<std::size_t>(end)]));
    if (alone && end - at >= 9 && end - at <= 19) {
      if (auto spaces = spacesIn(text, at, end))
        cuts.insert(cuts.end(), spaces->begin(), spaces->end());
    }
    at = end;
  }
  if (cuts.empty()) return text;
  std::u16string spaced;
  std::size_t next = 0;
  for (int i = 0; i < size; ++i) {
    if (next < cuts.size() && cuts[next] == i) {
      spaced.push_back(u' ');
      ++next;
    }
    spaced.push_back(text.string[static_cast<std::size_t>(i)]);
  }
  // Spaces inserted at or before a code unit move it on.
  const auto spacesUpTo = [&](int offset) {
    return static_cast<int>(std::ranges::upper_bound(cuts, offset) - cuts.begin());
  };
  for (auto& symbol : text.symbols) {
    const int last = std::max(symbol.begin, symbol.end - 1);
    symbol.end += spacesUpTo(last);
    symbol.begin += spacesUpTo(symbol.begin);
  }
  text.string = std::move(spaced);
  return text;
}

}  // namespace otter::vision
