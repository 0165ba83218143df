// Sensitive-text detection over one line of recognised text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

#include "vision/detect/data_detector.h"

namespace otter::detect {

using Validator = bool (*)(std::u16string_view);

// How a row's matches are searched. `plain` is the engine's own left-to-right search, which
// restarts at every position and so rescans a long run of characters from each start inside it.
// The other two give exactly the same matches for the rows they are set on.
enum class Search {
  plain,
  // The e-mail row: a match holds exactly one "@" and starts in the run of local-part
  // characters right before it, so only one start per "@" is tried.
  localPartBeforeAt,
  // Rows whose match begins inside a run of `run` characters, runs greedily to the end of that
  // run, and then needs `tail` right there: every start in one run succeeds or fails with the
  // tail, which is checked once per run.
  runThenTail,
};

struct Pattern {
  std::string kind;
  std::shared_ptr<const icu::RegexPattern> regex;
  Validator validate = nullptr;  // when set, a hit survives only if it returns true
  Search search = Search::plain;
  std::shared_ptr<const icu::RegexPattern> run;   // runThenTail: one or more run characters
  std::shared_ptr<const icu::RegexPattern> tail;  // runThenTail: matches where the match can go on
};

// Location and length in UTF-16 code units.
struct Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const Range&) const = default;
};

// One match of a row: the whole match and capture group 1 (location -1 when the expression has
// no group or the group did not take part).
struct RowMatch {
  Range whole;
  Range group1{-1, 0};
  bool operator==(const RowMatch&) const = default;
};

// All non-overlapping matches of one expression over the whole text, left to right.
std::vector<RowMatch> matchAll(const icu::RegexPattern& regex, std::u16string_view text);

// The same for a catalogue row, searched as the row says (same result as matchAll).
std::vector<RowMatch> matchRow(const Pattern& row, std::u16string_view text);

struct Match {
  std::string kind;
  Range range;
};

// Compiles an ICU pattern; throws std::logic_error when it does not compile.
std::shared_ptr<const icu::RegexPattern> re(std::u16string_view pattern, bool caseInsensitive);

// The 19 built-in detectors in priority order.
std::vector<Pattern> buildPatterns();

// Keyword expressions from the arguments after the command word.
std::vector<std::shared_ptr<const icu::RegexPattern>> buildKeywordPatterns(
    std::span<const std::string> argsAfterCommand);

bool looksRandom(std::u16string_view text);
bool luhn(std::u16string_view text);

// Characters with a Unicode numeric value (the digit count of phone-number results).
std::size_t countNumeric(std::u16string_view text);

// Every table findSensitive reads; built once, read-only afterwards.
struct Tables {
  std::vector<Pattern> patterns;
  DataDetector detector;
  std::vector<std::shared_ptr<const icu::RegexPattern>> keywordPatterns;
};

std::vector<Match> findSensitive(const Tables& tables, std::u16string_view text);

}  // namespace otter::detect
