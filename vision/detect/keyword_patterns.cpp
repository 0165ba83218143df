// Case-insensitive expressions for the user's keywords, tolerant of white space the recogniser
// puts between (or drops from) the keyword's characters.
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cstdio>

#include "vision/detect/sensitive.h"

namespace otter::detect {
namespace {

// Each character on its own, matching only itself: ASCII letters and digits as they are,
// everything else as a \x{...} code point escape.
std::u16string keywordExpression(const std::string& value) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(value);
  std::u16string expression;
  const int32_t length = text.length();
  for (int32_t i = 0; i < length;) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) continue;
    if (!expression.empty()) expression += u"\\s*";
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      expression.push_back(static_cast<char16_t>(c));
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\x{%X}", static_cast<unsigned>(c));
      for (const char* p = escaped; *p != '\0'; ++p)
        expression.push_back(static_cast<char16_t>(*p));
    }
  }
  return expression;
}

}  // namespace

std::vector<std::shared_ptr<const icu::RegexPattern>> buildKeywordPatterns(
    std::span<const std::string> argsAfterCommand) {
  std::vector<std::shared_ptr<const icu::RegexPattern>> patterns;
  // The value after "--keyword" is itself examined again as an option word.
  for (std::size_t i = 0; i + 1 < argsAfterCommand.size(); ++i) {
    if (argsAfterCommand[i] != "--keyword") continue;
    const std::u16string expression = keywordExpression(argsAfterCommand[i + 1]);
    if (expression.empty()) continue;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(expression.data(), static_cast<int32_t>(expression.size())),
        UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_SUCCESS(status) && compiled) patterns.push_back(std::move(compiled));
  }
  return patterns;
}

}  // namespace otter::detect
