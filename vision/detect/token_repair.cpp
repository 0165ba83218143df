// The driver of the token repairs: each stage tried at each place of a line, and the edits of
// the first repair of a stretch kept.
#include "vision/detect/token_repair.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "vision/detect/repair_stages.h"

namespace otter::detect {
namespace {

using repair::awsKeyId;
using repair::basicCredential;
using repair::checksumToken;
using repair::dashedKey;
using repair::digestResponse;
using repair::numbers;
using repair::Repair;
using repair::spacedFixedKey;
using repair::webToken;

// Readings tried on a line in all, whatever the number of tokens in it.
constexpr std::size_t kMaxTriesPerLine = 400000;

}  // namespace

std::vector<TextEdit> repairTokens(std::u16string_view line, std::span<const float> sureness) {
  std::vector<Repair> repairs = numbers(line);
  std::size_t lineBudget = kMaxTriesPerLine;
  const auto length = static_cast<std::int64_t>(line.size());
  for (std::int64_t at = 0; at < length; ++at) {
    std::optional<Repair> repair = checksumToken(line, sureness, at, lineBudget);
    if (!repair) repair = webToken(line, sureness, at);
    if (!repair) repair = awsKeyId(line, at);
    if (!repair) repair = spacedFixedKey(line, at);
    if (!repair) repair = dashedKey(line, at);
    if (!repair) repair = digestResponse(line, at);
    if (!repair) repair = basicCredential(line, sureness, at);
    if (!repair) continue;
    at = repair->end - 1;
    repairs.push_back(std::move(*repair));
  }
  // The first repair of a stretch of the line wins, as with the detectors' hits.
  std::vector<TextEdit> edits;
  std::vector<std::pair<std::int64_t, std::int64_t>> taken;
  for (Repair& repair : repairs) {
    const bool overlaps = std::ranges::any_of(taken, [&](const auto& span) {
      return repair.begin < span.second && span.first < repair.end;
    });
    if (overlaps) continue;
    taken.emplace_back(repair.begin, repair.end);
    for (TextEdit& edit : repair.edits) edits.push_back(std::move(edit));
  }
  std::ranges::stable_sort(edits, {}, &TextEdit::location);
  return edits;
}

std::u16string applyEdits(std::u16string_view line, std::span<const TextEdit> edits) {
  std::u16string out;
  std::int64_t copied = 0;
  for (const TextEdit& edit : edits) {
    if (edit.location < copied) continue;
    out.append(line.substr(static_cast<std::size_t>(copied),
                           static_cast<std::size_t>(edit.location - copied)));
    out += edit.replacement;
    copied = edit.location + edit.length;
  }
  out.append(line.substr(std::min(line.size(), static_cast<std::size_t>(copied))));
  return out;
}

}  // namespace otter::detect
