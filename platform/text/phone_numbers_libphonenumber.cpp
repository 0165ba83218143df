// Korean phone numbers through libphonenumber. The matcher works on UTF-8 and reports byte
// offsets; every result is mapped back to UTF-16 code units of the caller's text.
#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/phone_numbers.h"

namespace otter::platform {
namespace {

namespace pn = i18n::phonenumbers;

// UTF-8 copy of a UTF-16 text with, for every byte offset (and the end), the UTF-16 offset of
// the character that byte belongs to. Unpaired surrogates become U+FFFD.
struct Utf8Text {
  std::string bytes;
  std::vector<std::size_t> utf16Offset;
};

Utf8Text toUtf8(std::u16string_view text) {
  Utf8Text out;
  out.bytes.reserve(text.size() * 3);
  out.utf16Offset.reserve(text.size() * 3 + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    char32_t cp = text[i++];
    if (cp >= 0xD800 && cp <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i++] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    char buf[4];
    std::size_t len;
    if (cp < 0x80) {
      buf[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (cp >> 6));
      buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (cp >> 12));
      buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (cp >> 18));
      buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    out.bytes.append(buf, len);
    out.utf16Offset.insert(out.utf16Offset.end(), len, start);
  }
  out.utf16Offset.push_back(text.size());
  return out;
}

}  // namespace

PhoneNumberFinder::PhoneNumberFinder() {
  // The library logs to standard error by default; the programs never write there.
  static std::once_flag silenced;
  std::call_once(silenced,
                 [] { pn::PhoneNumberUtil::GetInstance()->SetLogger(new pn::NullLogger()); });
}

std::vector<TextSpan> PhoneNumberFinder::find(std::u16string_view text) const {
  std::vector<TextSpan> results;
  if (text.empty()) return results;
  const Utf8Text utf8 = toUtf8(text);
  pn::PhoneNumberMatcher matcher(*pn::PhoneNumberUtil::GetInstance(), utf8.bytes, "KR",
                                 pn::PhoneNumberMatcher::VALID, std::numeric_limits<int>::max());
  pn::PhoneNumberMatch match;
  while (matcher.HasNext() && matcher.Next(&match)) {
    if (match.start() < 0 || match.length() <= 0) continue;
    const auto begin = static_cast<std::size_t>(match.start());
    const std::size_t end = begin + static_cast<std::size_t>(match.length());
    if (end > utf8.bytes.size()) continue;
    const std::size_t from = utf8.utf16Offset[begin];
    const std::size_t to = utf8.utf16Offset[end];
    if (to <= from) continue;
    results.push_back({static_cast<long long>(from), static_cast<long long>(to - from)});
  }
  return results;
}

}  // namespace otter::platform
