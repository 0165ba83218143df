// HTTP Digest responses: a hex hash with a space or a look-alike letter inside.
#include "vision/detect/repair_stages.h"

#include <algorithm>

namespace otter::detect::repair {

// The response of HTTP Digest authentication: a quoted hash in hex, 32 digits (MD5) or 64
// (SHA-256, SHA-512-256). A space the reading put inside it goes, and a letter read for a digit
// becomes the one hex digit it looks like, when the quoted value then has exactly such a length.
std::optional<Repair> digestResponse(std::u16string_view line, std::int64_t at) {
  constexpr std::u16string_view kName = u"response";
  if (!wordAt(line, at, kName)) return std::nullopt;
  const auto length = static_cast<std::int64_t>(line.size());
  std::int64_t pos = at + static_cast<std::int64_t>(kName.size());
  const auto skipSpaces = [&] {
    while (pos < length && line[static_cast<std::size_t>(pos)] == u' ') ++pos;
  };
  skipSpaces();
  if (pos >= length || line[static_cast<std::size_t>(pos)] != u'=') return std::nullopt;
  ++pos;
  skipSpaces();
  if (pos >= length || line[static_cast<std::size_t>(pos)] != u'"') return std::nullopt;
  const std::int64_t open = ++pos;
  const std::int64_t close =
      static_cast<std::int64_t>(line.find(u'"', static_cast<std::size_t>(open)));
  if (close < 0) return std::nullopt;
  const std::u16string_view value =
      line.substr(static_cast<std::size_t>(open), static_cast<std::size_t>(close - open));
  // Hex digits in one case: the value's own letters tell which.
  const bool upper = std::ranges::any_of(value, [](char16_t c) { return c >= u'A' && c <= u'F'; });
  const auto isHex = [upper](char16_t c) {
    return (c >= u'0' && c <= u'9') || (upper ? c >= u'A' && c <= u'F' : c >= u'a' && c <= u'f');
  };
  EditList edits;
  int digits = 0, spaces = 0;
  for (std::int64_t i = open; i < close; ++i) {
    const char16_t c = line[static_cast<std::size_t>(i)];
    if (isHex(c)) {
      ++digits;
      continue;
    }
    if (c == u' ') {
      if (i == open || i + 1 == close || ++spaces > 2) return std::nullopt;
      edits.remove(i);
      continue;
    }
    char16_t digit = 0;
    for (char16_t other : lookAlikes(c)) {
      if (!isHex(other)) continue;
      if (digit != 0) return std::nullopt;  // two readings: no check to choose
      digit = other;
    }
    if (digit == 0) return std::nullopt;
    edits.substitute(i, digit);
    ++digits;
  }
  if (digits != 32 && digits != 64) return std::nullopt;
  std::vector<TextEdit> list = std::move(edits).take();
  if (list.empty()) return std::nullopt;
  return Repair{open, close, std::move(list)};
}

}  // namespace otter::detect::repair
