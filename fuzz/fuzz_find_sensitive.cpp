// libFuzzer target: arbitrary bytes, read as UTF-8 (invalid sequences replaced), through the
// whole finder and the repair of readings. Checks the result invariants (positive lengths,
// inside the text, sorted, no overlaps), that every row's shortcut search finds what the
// engine's plain search finds, and that repairs stay inside the line without overlapping.
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vision/detect/sensitive.h"
#include "vision/detect/token_repair.h"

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
  // How sure the recogniser was: taken from the bytes, so that ties and orders vary too.
  std::vector<float> sureness(view.size());
  for (std::size_t i = 0; i < sureness.size(); ++i)
    sureness[i] = static_cast<float>(data[i % size]) / 255.0f;
  const auto edits = otter::detect::repairTokens(view, sureness);
  std::int64_t editedTo = 0;
  for (const auto& edit : edits) {
    if (edit.location < editedTo || edit.length < 0 ||
        edit.location + edit.length > static_cast<std::int64_t>(view.size())) {
      std::abort();
    }
    editedTo = edit.location + edit.length;
  }
  (void)otter::detect::applyEdits(view, edits);
  return 0;
}
