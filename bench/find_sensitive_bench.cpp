// Times findSensitive on a long line of credential-like words and on a typical line, against a
// reference scan (one simple ICU expression over the same text) measured in the same run.
// Prints one JSON line; times are medians in milliseconds.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vision/detect/sensitive.h"

namespace {

using otter::detect::Tables;

template <typename F>
double medianMs(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::u16string repeatTo(std::u16string_view unit, std::size_t length) {
  std::u16string line;
  while (line.size() < length) line += unit;
  line.resize(length);
  return line;
}

// A linear pass of the engine over the text: the yardstick the finder is compared with.
std::size_t referenceScan(const icu::RegexPattern& pattern, std::u16string_view text) {
  const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  std::size_t count = 0;
  while (matcher->find(status)) ++count;
  return count;
}

std::size_t sink = 0;

}  // namespace

int main() {
  const std::vector<std::string> args = {"--keyword", "otter", "--keyword", "project x"};
  const Tables tables{otter::detect::buildPatterns(), otter::detect::DataDetector(),
                      otter::detect::buildKeywordPatterns(args)};
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> reference(
      icu::RegexPattern::compile(u"[A-Za-z0-9_]+", 0, parseError, status));

  const std::u16string credentialWords =
      u"token=abc password: secret api_key=Zx81kQ secret_token: hunter2 auth=xyz pass ";
  const std::u16string longLine = repeatTo(credentialWords, 20000);
  const std::u16string halfLine = repeatTo(credentialWords, 10000);
  const std::u16string typicalLine =
      u"Contact kim.minsu@example.co.kr or 010-1234-5678, see https://example.com/x";

  const int longRuns = 7;
  const int shortRuns = 2001;
  const double longMs =
      medianMs(longRuns, [&] { sink += otter::detect::findSensitive(tables, longLine).size(); });
  const double halfMs =
      medianMs(longRuns, [&] { sink += otter::detect::findSensitive(tables, halfLine).size(); });
  const double longReferenceMs =
      medianMs(longRuns, [&] { sink += referenceScan(*reference, longLine); });
  const double typicalMs = medianMs(
      shortRuns, [&] { sink += otter::detect::findSensitive(tables, typicalLine).size(); });
  const double typicalReferenceMs =
      medianMs(shortRuns, [&] { sink += referenceScan(*reference, typicalLine); });

  std::printf(
      "{\"long_line_chars\":%zu,\"long_line_ms\":%.3f,\"half_line_ms\":%.3f,"
      "\"long_over_half\":%.2f,\"long_reference_ms\":%.3f,\"long_over_reference\":%.1f,"
      "\"typical_line_chars\":%zu,\"typical_line_ms\":%.4f,\"typical_reference_ms\":%.4f,"
      "\"typical_over_reference\":%.1f,\"checksum\":%zu}\n",
      longLine.size(), longMs, halfMs, longMs / halfMs, longReferenceMs, longMs / longReferenceMs,
      typicalLine.size(), typicalMs, typicalReferenceMs, typicalMs / typicalReferenceMs, sink);
  return 0;
}
