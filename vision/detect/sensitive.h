// Sensitive-text detection over one line of recognised text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

#include "platform/data_detector.h"

namespace otter::detect {

using Validator = bool (*)(std::u16string_view);

struct Pattern {
  std::string kind;
  std::shared_ptr<const icu::RegexPattern> regex;
  Validator validate = nullptr;  // when set, a hit survives only if it returns true
};

// Location and length in UTF-16 code units.
struct Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
};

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

// Every table findSensitive reads; built once, read-only afterwards.
struct Tables {
  std::vector<Pattern> patterns;
  platform::DataDetector detector;
  std::vector<std::shared_ptr<const icu::RegexPattern>> keywordPatterns;
};

std::vector<Match> findSensitive(const Tables& tables, std::u16string_view text);

}  // namespace otter::detect
