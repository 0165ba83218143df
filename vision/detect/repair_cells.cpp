// The cells and candidate helpers the token repairs share.
#include "vision/detect/repair_cells.h"

#include <algorithm>

namespace otter::detect::repair {
namespace {

bool hasLookAlikeIn(char16_t c, Alphabet fits) {
  return std::ranges::any_of(lookAlikes(c), fits);
}

float surenessAt(std::span<const float> sureness, std::int64_t at) {
  return at >= 0 && static_cast<std::size_t>(at) < sureness.size()
             ? sureness[static_cast<std::size_t>(at)]
             : 0.5f;
}

}  // namespace

bool isAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool mayBe(char16_t c, Alphabet fits) {
  return fits(c) || hasLookAlikeIn(c, fits);
}

bool isStraySign(char16_t c) {
  return c > u' ' && c < 0x7f && !isAsciiAlnum(c) && c != u'"' && c != u'\'' && c != u',' &&
         c != u';' && c != u'=' && c != u':' && c != u'.';
}

Cell cellOf(std::u16string_view line, std::span<const float> sureness, std::int64_t at,
            Alphabet fits, bool anyIfStray) {
  Cell cell;
  cell.at = at;
  cell.read = line[static_cast<std::size_t>(at)];
  cell.readFits = fits(cell.read);
  for (char16_t c : lookAlikes(cell.read)) {
    if (fits(c)) cell.others.push_back(c);
  }
  // A stray sign may be any character, its look-alikes first ("@" is often a small "0").
  if (!cell.readFits && anyIfStray && isStraySign(cell.read)) {
    for (char16_t c = u'!'; c < 0x7f; ++c) {
      if (fits(c) && cell.others.find(c) == std::u16string::npos) cell.others.push_back(c);
    }
  }
  cell.sure = surenessAt(sureness, at);
  return cell;
}

bool boundaryBefore(std::u16string_view line, std::int64_t at) {
  return at == 0 || !isAsciiAlnum(line[static_cast<std::size_t>(at - 1)]);
}

bool wordAt(std::u16string_view line, std::int64_t at, std::u16string_view word) {
  if (!boundaryBefore(line, at) || static_cast<std::size_t>(at) + word.size() > line.size())
    return false;
  for (std::size_t j = 0; j < word.size(); ++j) {
    char16_t c = line[static_cast<std::size_t>(at) + j];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != word[j]) return false;
  }
  return true;
}

bool readsAs(std::u16string_view line, std::int64_t at, std::u16string_view wanted) {
  if (at < 0 || static_cast<std::size_t>(at) + wanted.size() > line.size()) return false;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    const char16_t read = line[static_cast<std::size_t>(at) + j];
    if (read != wanted[j] && lookAlikes(read).find(wanted[j]) == std::u16string_view::npos)
      return false;
  }
  return true;
}

}  // namespace otter::detect::repair
