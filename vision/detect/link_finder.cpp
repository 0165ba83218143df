// Link finding over UTF-16 text. Host names are judged by the public suffix list so that file
// names ("report.txt"), numbers ("1.5") and version strings ("v1.2.3") are not taken for links.
#include "vision/detect/link_finder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace otter::detect {
namespace {

using Text = std::u16string_view;

bool isAsciiAlpha(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
bool isAsciiAlnum(char16_t c) {
  return isAsciiAlpha(c) || isAsciiDigit(c);
}
bool isHostChar(char16_t c) {
  return isAsciiAlnum(c) || c == u'-';
}
bool isSchemeChar(char16_t c) {
  return isAsciiAlnum(c) || c == u'+' || c == u'.' || c == u'-';
}
char toLowerAscii(char16_t c) {
  return static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
}

bool isLocalPartChar(char16_t c) {
  if (isAsciiAlnum(c)) return true;
  constexpr std::u16string_view extra = u".!#$%&'*+/=?^_`{|}~-";
  return extra.find(c) != Text::npos;
}

// A link starts only where a word starts: not inside a host, an address or an identifier.
bool continuesWord(char16_t c) {
  return isAsciiAlnum(c) || c == u'_' || c == u'-' || c == u'.' || c == u'@' || c == u'%' ||
         c == u'+';
}

// Characters that end a URL body: white space, controls, the delimiters RFC 3986 leaves out of
// URLs, and the CJK punctuation that follows a link in Korean text.
bool endsUrl(char16_t c) {
  if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  switch (c) {
    case u'<':
    case u'>':
    case u'"':
    case u'`':
    case u'{':
    case u'}':
    case u'|':
    case u'\\':
    case u'^':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0xFEFF:
    case 0xFF08:  // fullwidth parentheses, comma, colon, semicolon
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
      return true;
    default:
      break;
  }
  return (c >= 0x2000 && c <= 0x200B) || (c >= 0x3000 && c <= 0x303F);
}

// End of a URL body starting at `from`, without the punctuation that closes the sentence
// around it and without closing brackets that it did not open.
std::size_t urlBodyEnd(Text text, std::size_t from) {
  std::size_t end = from;
  std::ptrdiff_t unclosedParens = 0;  // opened minus closed over [from, end)
  std::ptrdiff_t unclosedBrackets = 0;
  while (end < text.size() && !endsUrl(text[end])) {
    unclosedParens += (text[end] == u'(') - (text[end] == u')');
    unclosedBrackets += (text[end] == u'[') - (text[end] == u']');
    ++end;
  }
  constexpr std::u16string_view trailing = u".,;:!?'*";
  while (end > from) {
    const char16_t last = text[end - 1];
    if (trailing.find(last) != Text::npos) {
      --end;
    } else if (last == u')' && unclosedParens < 0) {
      ++unclosedParens;
      --end;
    } else if (last == u']' && unclosedBrackets < 0) {
      ++unclosedBrackets;
      --end;
    } else {
      break;
    }
  }
  return end;
}

struct Host {
  std::size_t end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> labels;  // [begin, end) of each label
};

// Dot-separated labels of [A-Za-z0-9-] from `from`; a dot not followed by a label ends the host.
Host parseHost(Text text, std::size_t from) {
  Host host;
  std::size_t pos = from;
  while (pos < text.size() && isHostChar(text[pos])) {
    const std::size_t begin = pos;
    while (pos < text.size() && isHostChar(text[pos])) ++pos;
    host.labels.emplace_back(begin, pos);
    host.end = pos;
    if (pos + 1 < text.size() && text[pos] == u'.' && isHostChar(text[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return host;
}

std::string lowerAscii(Text text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(toLowerAscii(c));
  return out;
}

bool hasAlnum(Text text) {
  return std::any_of(text.begin(), text.end(), isAsciiAlnum);
}

// Optional ":port" and path, query or fragment after a host.
std::size_t hostTailEnd(Text text, std::size_t hostEnd) {
  std::size_t end = hostEnd;
  if (end + 1 < text.size() && text[end] == u':' && isAsciiDigit(text[end + 1])) {
    std::size_t port = end + 1;
    while (port < text.size() && isAsciiDigit(text[port])) ++port;
    if (port - end - 1 <= 5 && (port == text.size() || !isAsciiAlnum(text[port]))) end = port;
  }
  if (end < text.size() && (text[end] == u'/' || text[end] == u'?' || text[end] == u'#')) {
    const std::size_t bodyEnd = urlBodyEnd(text, end);
    if (bodyEnd > end) end = bodyEnd;
  }
  return end;
}

// Suffixes that are country or generic top-level domains but far more often name a file on
// screen ("main.py", "README.md"); a bare two-label name with one of them is not a link.
constexpr std::array<std::string_view, 5> kFileExtensionSuffixes = {"md", "mov", "py", "rs", "zip"};

}  // namespace

std::vector<Link> LinkFinder::find(std::u16string_view text) const {
  const auto isIcannSuffix = [this](const std::string& domain) {
    return suffixes_.isIcannSuffix(domain);
  };
  // A registrable host: its top-level label is a listed suffix (no implicit "*" rule) and the
  // host is longer than a suffix of its own ("co.kr" alone is not a site).
  const auto registrable = [&](const Host& host) {
    if (host.labels.size() < 2) return false;
    const auto [tldBegin, tldEnd] = host.labels.back();
    const std::string tld = lowerAscii(text.substr(tldBegin, tldEnd - tldBegin));
    if (!std::any_of(tld.begin(), tld.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      return false;
    }
    if (!isIcannSuffix(tld)) return false;
    const auto first = host.labels.front().first;
    return !isIcannSuffix(lowerAscii(text.substr(first, host.end - first)));
  };

  std::vector<Link> results;
  const auto add = [&](std::size_t begin, std::size_t end, std::string scheme) {
    results.push_back(
        {static_cast<long long>(begin), static_cast<long long>(end - begin), std::move(scheme)});
  };

  // "scheme://body" or "mailto:body" at `at`; returns the end when found.
  const auto schemeUrl = [&](std::size_t at) -> std::optional<std::size_t> {
    if (!isAsciiAlpha(text[at])) return std::nullopt;
    std::size_t pos = at;
    while (pos < text.size() && isSchemeChar(text[pos])) ++pos;
    std::string scheme = lowerAscii(text.substr(at, pos - at));
    std::size_t bodyBegin;
    if (text.substr(pos, 3) == u"://") {
      bodyBegin = pos + 3;
    } else if (scheme == "mailto" && pos < text.size() && text[pos] == u':') {
      bodyBegin = pos + 1;
    } else {
      return std::nullopt;
    }
    const std::size_t end = urlBodyEnd(text, bodyBegin);
    if (!hasAlnum(text.substr(bodyBegin, end - bodyBegin))) return std::nullopt;
    add(at, end, std::move(scheme));
    return end;
  };

  // Where a run of local-part characters ends without forming an address, every start inside
  // that run fails the same way; remembering it keeps the scan linear.
  std::size_t noAddressBefore = 0;
  const auto emailAddress = [&](std::size_t at) -> std::optional<std::size_t> {
    if (at < noAddressBefore) return std::nullopt;
    std::size_t at_sign = at;
    while (at_sign < text.size() && isLocalPartChar(text[at_sign])) ++at_sign;
    if (at_sign < text.size() && text[at_sign] == u'@') {
      const Host host = parseHost(text, at_sign + 1);
      if (registrable(host)) {
        add(at, host.end, "mailto");
        return host.end;
      }
    }
    noAddressBefore = at_sign;
    return std::nullopt;
  };

  const auto wwwHost = [&](std::size_t at) -> std::optional<std::size_t> {
    if (lowerAscii(text.substr(at, 4)) != "www.") return std::nullopt;
    const Host host = parseHost(text, at);
    if (host.labels.size() < 3) return std::nullopt;
    const auto [tldBegin, tldEnd] = host.labels.back();
    if (!std::any_of(text.begin() + tldBegin, text.begin() + tldEnd, isAsciiAlpha)) {
      return std::nullopt;
    }
    if (host.end < text.size() && (text[host.end] == u'@' || text[host.end] == u'_')) {
      return std::nullopt;
    }
    const std::size_t end = hostTailEnd(text, host.end);
    add(at, end, "http");
    return end;
  };

  const auto bareHost = [&](std::size_t at) -> std::optional<std::size_t> {
    const Host host = parseHost(text, at);
    if (!registrable(host)) return std::nullopt;
    if (host.end < text.size() && (text[host.end] == u'@' || text[host.end] == u'_')) {
      return std::nullopt;
    }
    // Capitalised "suffixes" are mostly two words run together by the recogniser ("Mr.Kim",
    // "Hello.World"), so a bare host needs its top-level label in lower case.
    const auto [tldBegin, tldEnd] = host.labels.back();
    if (std::any_of(text.begin() + tldBegin, text.begin() + tldEnd,
                    [](char16_t c) { return c >= u'A' && c <= u'Z'; })) {
      return std::nullopt;
    }
    const std::size_t end = hostTailEnd(text, host.end);
    // A name with a version in it before such a suffix ("release-2.14.md") is a file too: host
    // names rarely have a label of digits alone.
    const bool versioned = std::any_of(host.labels.begin(), host.labels.end() - 1, [&](auto label) {
      return std::all_of(text.begin() + label.first, text.begin() + label.second,
                         [](char16_t c) { return c >= u'0' && c <= u'9'; });
    });
    if (end == host.end && (host.labels.size() == 2 || versioned)) {
      const std::string tld = lowerAscii(text.substr(tldBegin, tldEnd - tldBegin));
      if (std::find(kFileExtensionSuffixes.begin(), kFileExtensionSuffixes.end(), tld) !=
          kFileExtensionSuffixes.end()) {
        return std::nullopt;
      }
    }
    add(at, end, "http");
    return end;
  };

  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!isAsciiAlnum(text[pos]) || (pos > 0 && continuesWord(text[pos - 1]))) {
      ++pos;
      continue;
    }
    std::optional<std::size_t> end = schemeUrl(pos);
    if (!end) end = emailAddress(pos);
    if (!end) end = wwwHost(pos);
    if (!end) end = bareHost(pos);
    pos = end ? *end : pos + 1;
  }
  return results;
}

}  // namespace otter::detect
