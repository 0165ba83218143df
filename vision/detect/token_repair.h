// Repairs of recognised text that a format's own check settles. A line may hold a near-miss of
// a self-checking format: a GitHub or npm token with a look-alike inside (5 for S, 0 for O), a
// lost or misread separator, a space or stray sign breaking it; a JSON Web Token whose header
// no longer decodes; a card, resident or business number with a letter for a digit. Readings
// that the glyphs allow are tried, and one is taken only when the format's check holds for it
// and for no other reading as close to what was read. A string that no check validates stays
// as it was read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace otter::detect {

// Replaces `length` code units at `location` (in the line as read) with `replacement`: the first
// min(length, replacement size) code units one for one, the rest removed or inserted.
struct TextEdit {
  std::int64_t location = 0;
  std::int64_t length = 0;
  std::u16string replacement;
  bool operator==(const TextEdit&) const = default;
};

// The edits for one recognised line, in line order and not overlapping. `sureness` gives, for
// each code unit of the line, how sure the recogniser was of it (0..1); empty when unknown.
std::vector<TextEdit> repairTokens(std::u16string_view line, std::span<const float> sureness);

// The line with the edits applied.
std::u16string applyEdits(std::u16string_view line, std::span<const TextEdit> edits);

// Characters a recogniser confuses with `c` in screen fonts, most likely first.
std::u16string_view lookAlikes(char16_t c);

}  // namespace otter::detect
