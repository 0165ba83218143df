#include "vision/options.h"

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace otter::vision {

namespace {

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtod in the C locale whatever the process locale is.
double strtodC(const char* text, char** end) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (cLocale != static_cast<locale_t>(0)) return strtod_l(text, end, cLocale);
  return std::strtod(text, end);
}

}  // namespace

Options streamOptions() {
  Options options;
  options.sensitiveOnly = true;
  return options;
}

bool parseInterval(const std::string& text, double& out) {
  if (text.empty() || isCSpace(text.front())) return false;
  // An embedded NUL cannot come from argv, but the text must still be consumed whole.
  if (text.find('\0') != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const double value = strtodC(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  // Overflow ("1e999") and the literal infinities are out of range: an infinite interval would
  // make the next sample time NaN and every frame a sample.
  if (!std::isfinite(value) && !std::isnan(value)) return false;
  if (!(value > 0)) return false;
  out = value;
  return true;
}

bool parseMaxWidth(const std::string& text, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  // Accumulate as a negative number so that the int64 minimum is representable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return false;
    value = -value;
  }
  if (value < 0) return false;
  out = value;
  return true;
}

std::variant<Options, std::string> parseOptions(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto hasNext = [&] { return i + 1 < args.size(); };
    if (arg == "--interval") {
      if (!hasNext()) return "missing value for " + arg;
      if (!parseInterval(args[++i], options.interval)) return std::string("invalid --interval");
    } else if (arg == "--max-width") {
      if (!hasNext()) return "missing value for " + arg;
      if (!parseMaxWidth(args[++i], options.maxWidth)) return std::string("invalid --max-width");
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--sensitive-only") {
      options.sensitiveOnly = true;
    } else if (arg == "--words") {
      options.words = true;
    } else if (arg == "--keyword") {
      if (!hasNext()) return "missing value for " + arg;
      ++i;  // collected at start-up with the keyword patterns
    } else if (arg.starts_with("--")) {
      return "unknown option " + arg;
    } else {
      options.path = arg;
    }
  }
  if (options.path.empty()) return std::string("missing path");
  return options;
}

}  // namespace otter::vision
