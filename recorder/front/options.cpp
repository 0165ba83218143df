#include "recorder/front/options.h"

#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

namespace otter::recorder {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal text: an optional sign and one or more digits, nothing else, within T's range.
template <typename T>
std::optional<T> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude of every 64-bit value fits in an unsigned 64-bit number.
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (kMax - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    if (magnitude == 0) return T{0};
    if constexpr (std::is_unsigned_v<T>) {
      return std::nullopt;
    } else {
      const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
      if (magnitude > limit) return std::nullopt;
      // -(magnitude) computed without overflowing at the minimum.
      return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
    }
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(magnitude);
}

// strtod in the C locale whatever the process locale is.
double strtodC(const char* text, char** end) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (cLocale != static_cast<locale_t>(0)) return strtod_l(text, end, cLocale);
  return std::strtod(text, end);
}

// Plain decimal notation: sign, digits with an optional fraction, optional exponent. No spaces,
// hexadecimal, infinities or NaN, and the value has to be finite.
std::optional<double> parseDecimalNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double value = strtodC(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// x,y,w,h: empty pieces and pieces that are not numbers are left out before counting.
std::optional<Rect> parseRect(std::string_view text) {
  std::vector<double> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!piece.empty())
      if (auto number = parseDecimalNumber(piece)) numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (numbers.size() != 4 || !(numbers[2] > 0) || !(numbers[3] > 0)) return std::nullopt;
  return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace

Options Options::withMainDisplay(std::uint32_t mainDisplayID) {
  Options options;
  options.displayID = mainDisplayID;
  return options;
}

std::variant<Options, std::string> parseOptions(
    std::span<const std::string> args, const std::function<std::uint32_t()>& mainDisplayID) {
  const std::uint32_t mainDisplay = mainDisplayID();
  Options options = Options::withMainDisplay(mainDisplay);

  if (!args.empty() && !args.front().starts_with("--")) args = args.subspan(1);

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The next argument, whatever it looks like; nothing when `arg` is the last one.
    const auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) return nullptr;
      return &args[++i];
    };
    const auto flag = [&](const char* word, bool& field) {
      if (arg != word) return false;
      field = true;
      return true;
    };
    if (flag("--system-audio", options.systemAudio) || flag("--mic", options.mic) ||
        flag("--live", options.live) || flag("--no-file", options.noFile) ||
        flag("--armed", options.armed) || flag("--monitor", options.monitor))
      continue;

    const bool takesValue = arg == "--display" || arg == "--window" || arg == "--rect" ||
                            arg == "--out" || arg == "--fps" || arg == "--mic-device" ||
                            arg == "--camera" || arg == "--exclude-pid";
    if (!takesValue) return "unknown option " + arg;
    const std::string* text = value();
    if (text == nullptr) return "missing value for " + arg;

    if (arg == "--display") {
      options.displayID = parseInteger<std::uint32_t>(*text).value_or(mainDisplay);
    } else if (arg == "--window") {
      options.windowID = parseInteger<std::uint32_t>(*text);
    } else if (arg == "--rect") {
      options.rect = parseRect(*text);
      if (!options.rect) return std::string("--rect needs x,y,w,h");
    } else if (arg == "--out") {
      options.outDir = *text;
    } else if (arg == "--fps") {
      options.fps = parseInteger<std::int64_t>(*text).value_or(60);
    } else if (arg == "--mic-device") {
      options.micDevice = *text;
    } else if (arg == "--camera") {
      options.camera = *text;
    } else {  // --exclude-pid
      options.excludePid = parseInteger<std::int32_t>(*text).value_or(0);
    }
  }
  return options;
}

}  // namespace otter::recorder
