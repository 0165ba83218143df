#include "vision/detect/token_checks.h"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

namespace otter::detect {
namespace {

std::array<std::uint32_t, 256> crcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// The digits of the text, or nothing when it holds anything but digits, spaces and hyphens.
std::optional<std::vector<int>> digitsOf(std::u16string_view text) {
  std::vector<int> digits;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') {
      digits.push_back(c - u'0');
    } else if (c != u' ' && c != u'-') {
      return std::nullopt;
    }
  }
  return digits;
}

// The value of a base64 digit; `signs` are the alphabet's last two digits ("-_" in base64url,
// "+/" in base64).
int base64Value(char16_t c, std::u16string_view signs) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == signs[0]) return 62;
  if (c == signs[1]) return 63;
  return -1;
}

std::optional<std::string> decodeBase64Digits(std::u16string_view text, std::u16string_view signs) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char16_t c : text) {
    const int value = base64Value(c, signs);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // The bits left over are padding and are zero in a canonical encoding.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = crcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string base62Checksum(std::uint32_t value, Base62Order order) {
  static constexpr std::string_view kUpperFirst =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static constexpr std::string_view kLowerFirst =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string_view digits = order == Base62Order::upperFirst ? kUpperFirst : kLowerFirst;
  std::string out(6, '0');
  for (int i = 5; i >= 0 && value > 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value % 62];
    value /= 62;
  }
  return out;
}

int base62Digit(char16_t c, Base62Order order) {
  const int upperAt = order == Base62Order::upperFirst ? 10 : 36;
  const int lowerAt = order == Base62Order::upperFirst ? 36 : 10;
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'Z') return upperAt + (c - u'A');
  if (c >= u'a' && c <= u'z') return lowerAt + (c - u'a');
  return -1;
}

bool tokenChecksumHolds(std::u16string_view body) {
  if (body.size() != 36) return false;
  std::string ascii;
  for (char16_t c : body) {
    const bool alnum =
        (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    if (!alnum) return false;
    ascii.push_back(static_cast<char>(c));
  }
  const std::uint32_t crc = crc32(std::string_view(ascii).substr(0, 30));
  const std::string_view written = std::string_view(ascii).substr(30);
  return written == base62Checksum(crc, Base62Order::upperFirst) ||
         written == base62Checksum(crc, Base62Order::lowerFirst);
}

std::optional<std::string> decodeBase64Url(std::u16string_view text) {
  return decodeBase64Digits(text, u"-_");
}

std::optional<std::string> decodeBase64(std::u16string_view text) {
  // Padding to a whole group of four, at most two "=".
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == u'=') ++padding;
  if (padding > 2 || (padding > 0 && text.size() % 4 != 0)) return std::nullopt;
  return decodeBase64Digits(text.substr(0, text.size() - padding), u"+/");
}

bool isJsonObjectPart(std::u16string_view part) {
  const std::optional<std::string> bytes = decodeBase64Url(part);
  if (!bytes) return false;
  // The parser checks the UTF-8 of the strings; invalid input gives a discarded value.
  const nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
  return value.is_object();
}

bool residentNumberCheckHolds(std::u16string_view text) {
  const auto digits = digitsOf(text);
  if (!digits || digits->size() != 13) return false;
  static constexpr std::array<int, 12> kWeights{2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
  int sum = 0;
  for (std::size_t i = 0; i < kWeights.size(); ++i) sum += (*digits)[i] * kWeights[i];
  return (11 - sum % 11) % 10 == (*digits)[12];
}

bool businessNumberCheckHolds(std::u16string_view text) {
  const auto digits = digitsOf(text);
  if (!digits || digits->size() != 10) return false;
  static constexpr std::array<int, 9> kWeights{1, 3, 7, 1, 3, 7, 1, 3, 5};
  int sum = 0;
  for (std::size_t i = 0; i < kWeights.size(); ++i) sum += (*digits)[i] * kWeights[i];
  sum += (*digits)[8] * 5 / 10;
  return (10 - sum % 10) % 10 == (*digits)[9];
}

}  // namespace otter::detect
