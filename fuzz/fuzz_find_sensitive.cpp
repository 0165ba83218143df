// libFuzzer target: arbitrary bytes, read as UTF-8 (invalid sequences replaced), through the
// whole finder. Checks the result invariants (positive lengths, inside the text, sorted, no
// overlaps) and that every row's shortcut search finds what the engine's plain search finds.
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vision/detect/sensitive.h"

namespace {

const otter::detect::Tables& tables() {
  static const otter::detect::Tables instance{
      otter::detect::buildPatterns(), otter::detect::DataDetector(),
      otter::detect::buildKeywordPatterns(std::vector<std::string>{
          "--keyword", "otter", "--keyword", "a.b", "--keyword", "--keyword", "비밀 번호"})};
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(reinterpret_cast<const char*>(data), static_cast<int32_t>(size)));
  const std::u16string_view view(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                 static_cast<std::size_t>(text.length()));
  const auto matches = otter::detect::findSensitive(tables(), view);
  std::int64_t previousEnd = 0;
  for (const auto& match : matches) {
    if (match.range.length <= 0 || match.range.location < previousEnd ||
        match.range.location + match.range.length > static_cast<std::int64_t>(view.size())) {
      std::abort();
    }
    previousEnd = match.range.location + match.range.length;
  }
  for (const auto& row : tables().patterns) {
    if (row.search != otter::detect::Search::plain &&
        otter::detect::matchRow(row, view) != otter::detect::matchAll(*row.regex, view)) {
      std::abort();
    }
  }
  return 0;
}
