// Card, resident and business numbers with letters read for digits, settled by their checks.
#include "vision/detect/repair_stages.h"

#include <algorithm>
#include <optional>
#include <string>

#include "vision/detect/sensitive.h"
#include "vision/detect/token_checks.h"

namespace otter::detect::repair {
namespace {

bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The digit a letter or sign stands for in a run of digits; -1 when it stands for none.
int digitOf(char16_t c) {
  if (isDigit(c)) return c - u'0';
  switch (c) {
    case u'O':
    case u'o':
    case u'Q':
    case u'D':
      return 0;
    case u'I':
    case u'l':
    case u'|':
    case u'i':
    case u'!':
      return 1;
    case u'Z':
    case u'z':
      return 2;
    case u'S':
    case u's':
    case u'$':
      return 5;
    case u'b':
    case u'G':
      return 6;
    case u'B':
      return 8;
    case u'g':
    case u'q':
      return 9;
    default:
      return -1;
  }
}

struct Group {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// Card numbers in the usual groupings: 13 to 19 digits written together, groups of four with a
// shorter last group, or the 4-6-5 and 4-6-4 groupings.
bool cardGrouping(const std::vector<std::size_t>& sizes) {
  std::size_t digits = 0;
  for (std::size_t size : sizes) digits += size;
  if (digits < 13 || digits > 19) return false;
  if (sizes.size() == 1) return true;
  if (sizes == std::vector<std::size_t>{4, 6, 5} || sizes == std::vector<std::size_t>{4, 6, 4})
    return true;
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    if (sizes[i] != 4) return false;
  }
  return sizes.back() >= 1 && sizes.back() <= 4;
}

}  // namespace

// Card, resident and business numbers with a letter read for a digit (O for 0, l for 1, S for 5):
// the letters become digits when the number's check then holds.
std::vector<Repair> numbers(std::u16string_view line) {
  std::vector<Repair> out;
  const auto length = static_cast<std::int64_t>(line.size());
  std::int64_t pos = 0;
  while (pos < length) {
    // A run of groups of digit-like characters, separated by one space or hyphen (or a hyphen
    // with a space on either side).
    if (digitOf(line[static_cast<std::size_t>(pos)]) < 0 || !boundaryBefore(line, pos)) {
      ++pos;
      continue;
    }
    std::vector<Group> groups;
    std::vector<std::u16string> separators;
    std::int64_t at = pos;
    while (true) {
      Group group{at, at};
      while (group.end < length && digitOf(line[static_cast<std::size_t>(group.end)]) >= 0)
        ++group.end;
      groups.push_back(group);
      std::int64_t next = group.end;
      std::u16string separator;
      while (next < length && separator.size() < 3 &&
             (line[static_cast<std::size_t>(next)] == u' ' ||
              line[static_cast<std::size_t>(next)] == u'-')) {
        separator.push_back(line[static_cast<std::size_t>(next++)]);
      }
      const bool oneSeparator = separator == u" " || separator == u"-" || separator == u" -" ||
                                separator == u"- " || separator == u" - ";
      if (!oneSeparator || next >= length || digitOf(line[static_cast<std::size_t>(next)]) < 0)
        break;
      separators.push_back(separator);
      at = next;
    }
    // Every stretch of whole groups that stands alone as a word.
    std::optional<Repair> found;
    for (std::size_t first = 0; first < groups.size(); ++first) {
      for (std::size_t last = first; last < groups.size(); ++last) {
        const std::int64_t begin = groups[first].begin;
        const std::int64_t end = groups[last].end;
        if (!boundaryBefore(line, begin) ||
            (end < length && isAsciiAlnum(line[static_cast<std::size_t>(end)])))
          continue;
        std::u16string mapped;
        std::vector<std::size_t> sizes;
        std::vector<std::u16string> seps;
        int letters = 0;
        int digits = 0;
        for (std::size_t g = first; g <= last; ++g) {
          if (g > first) {
            mapped += separators[g - 1];
            seps.push_back(separators[g - 1]);
          }
          for (std::int64_t i = groups[g].begin; i < groups[g].end; ++i) {
            const char16_t c = line[static_cast<std::size_t>(i)];
            mapped.push_back(static_cast<char16_t>(u'0' + digitOf(c)));
            (isDigit(c) ? digits : letters) += 1;
          }
          sizes.push_back(static_cast<std::size_t>(groups[g].end - groups[g].begin));
        }
        if (letters == 0 || letters > 3 || letters * 3 > digits) continue;
        const bool plainSeparators = std::ranges::all_of(
            seps, [&](const std::u16string& s) { return s.size() == 1 && s == seps.front(); });
        const bool card = plainSeparators && cardGrouping(sizes) && luhn(mapped);
        const bool resident = sizes == std::vector<std::size_t>{6, 7} &&
                              seps.front().find(u'-') != std::u16string::npos &&
                              mapped[mapped.size() - 7] >= u'1' &&
                              mapped[mapped.size() - 7] <= u'8' && residentNumberCheckHolds(mapped);
        const bool business = sizes == std::vector<std::size_t>{3, 2, 5} && seps[0] == u"-" &&
                              seps[1] == u"-" && businessNumberCheckHolds(mapped);
        if (!card && !resident && !business) continue;
        if (found && end - begin <= found->end - found->begin) continue;
        EditList edits;
        for (std::int64_t i = begin; i < end; ++i) {
          const char16_t c = line[static_cast<std::size_t>(i)];
          if (!isDigit(c) && digitOf(c) >= 0)
            edits.substitute(i, static_cast<char16_t>(u'0' + digitOf(c)));
        }
        found = Repair{begin, end, std::move(edits).take()};
      }
    }
    if (found) out.push_back(std::move(*found));
    pos = groups.back().end + 1;
  }
  return out;
}

}  // namespace otter::detect::repair
