#include "vision/detect/recall_rules.h"

#include <array>
#include <cmath>
#include <map>
#include <string>

namespace otter::detect {
namespace {

bool isAsciiLower(char16_t c) {
  return c >= u'a' && c <= u'z';
}
bool isAsciiUpper(char16_t c) {
  return c >= u'A' && c <= u'Z';
}
bool isAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
bool isAsciiLetter(char16_t c) {
  return isAsciiLower(c) || isAsciiUpper(c);
}
bool isAlnum(char16_t c) {
  return isAsciiLetter(c) || isAsciiDigit(c);
}
bool isSpace(char16_t c) {
  return c == u' ' || c == u'\t';
}
bool isQuote(char16_t c) {
  return c == u'"' || c == u'\'' || c == u'`';
}

// The shortest machine-made token the rules take on their own; shorter values count only
// where the catalogue's row finds a name it knows.
constexpr std::size_t kShortestToken = 16;
constexpr std::size_t kLongestToken = 512;
// Bits per character below which a token repeats itself too much to be a key.
constexpr double kLeastEntropy = 3.0;
// How far left of a separator a credential's name may begin.
constexpr std::size_t kLongestName = 40;

double entropy(std::u16string_view text) {
  std::map<char16_t, int> counts;
  for (const char16_t c : text) ++counts[c];
  double bits = 0;
  const double n = static_cast<double>(text.size());
  for (const auto& [c, count] : counts) {
    const double p = count / n;
    bits -= p * std::log2(p);
  }
  return bits;
}

bool separatorInToken(char16_t c) {
  return c == u'.' || c == u'/' || c == u'-' || c == u'_' || c == u'~' || c == u'+';
}

// A token that reads as words and numbers between separators: "site", "Packages",
// "MAX", "python3", "2024", "v2", and identifiers written in camel case ("BertTokenizer2",
// "XMLParser"). Keys are not made of such pieces alone: their letters fall into runs of one or
// two between digits and changes of case.
bool wordLike(std::u16string_view token) {
  int singleLetters = 0;
  std::size_t words = 0, letters = 0;
  std::size_t i = 0;
  while (i < token.size()) {
    if (isAsciiDigit(token[i]) || separatorInToken(token[i]) || token[i] == u'=') {
      ++i;
      continue;
    }
    if (!isAsciiLetter(token[i])) return false;
    // One word: capitals, then small letters; capitals followed by a small letter leave their
    // last one to the next word (XMLParser: XML, Parser).
    std::size_t capitals = i;
    while (capitals < token.size() && isAsciiUpper(token[capitals])) ++capitals;
    std::size_t end = capitals;
    if (capitals - i > 1 && capitals < token.size() && isAsciiLower(token[capitals])) {
      end = capitals - 1;
    } else {
      while (end < token.size() && isAsciiLower(token[end])) ++end;
    }
    const std::size_t length = end - i;
    const bool allCapitals = capitals >= end;
    if (allCapitals && length > 8) return false;  // a long run of capitals is no word
    if (length == 1 && ++singleLetters > 1) return false;
    ++words;
    letters += length;
    i = end;
  }
  // Words of three letters on average at least: "Zx9Qw2Er7Ty1" is no identifier.
  return words == 0 || letters >= 3 * words;
}

bool tokenCharacter(char16_t c) {
  return isAlnum(c) || separatorInToken(c) || c == u'=' || c == u'!' || c == u'@' || c == u'#' ||
         c == u'$' || c == u'%' || c == u'^' || c == u'&' || c == u'*';
}

// Credential words, as they stand in names whatever joins them.
constexpr std::array<std::u16string_view, 9> kCredentialStems = {
    u"key", u"secret", u"token", u"pass", u"pwd", u"auth", u"credential", u"bearer", u"apikey"};

bool credentialName(std::u16string_view name) {
  std::u16string letters;
  for (const char16_t c : name) {
    if (isAsciiLetter(c)) letters.push_back(static_cast<char16_t>(c | 0x20));
  }
  for (const auto stem : kCredentialStems) {
    if (letters.find(stem) != std::u16string::npos) return true;
  }
  return false;
}

// The separator at `at`, its length; 0 when there is none. A colon of a scheme ("://"), a scope
// ("::") or a comparison ("==") is none.
std::size_t separatorAt(std::u16string_view text, std::size_t at) {
  const char16_t c = text[at];
  const char16_t next = at + 1 < text.size() ? text[at + 1] : u'\0';
  const char16_t before = at > 0 ? text[at - 1] : u'\0';
  if (c == u'=') {
    if (next == u'>') return 2;
    if (next == u'=' || before == u'=' || before == u'!' || before == u'<' || before == u'>') {
      return 0;
    }
    return 1;
  }
  if (c == u':') {
    if (next == u'=') return 2;
    if (next == u':' || before == u':' || next == u'/') return 0;
    return 1;
  }
  return 0;
}

}  // namespace

bool looksMachineMade(std::u16string_view token) {
  if (token.size() < kShortestToken || token.size() > kLongestToken) return false;
  bool lower = false, upper = false, digit = false;
  for (const char16_t c : token) {
    if (!tokenCharacter(c)) return false;
    lower = lower || isAsciiLower(c);
    upper = upper || isAsciiUpper(c);
    digit = digit || isAsciiDigit(c);
  }
  // Letters and digits both: words, numbers and dates are one or the other.
  if (!digit || !(lower || upper)) return false;
  // A version, a path, a dotted or hyphenated name: words and numbers between separators.
  if (wordLike(token)) return false;
  return entropy(token) >= kLeastEntropy;
}

std::vector<Range> assignedSecrets(std::u16string_view text) {
  std::vector<Range> found;
  std::size_t searchedTo = 0;  // values found are not read again as names
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::size_t separator = separatorAt(text, at);
    if (separator == 0 || at < searchedTo) continue;
    // The name: left of the separator, past spaces and a closing quote.
    std::size_t end = at;
    while (end > 0 && isSpace(text[end - 1])) --end;
    if (end > 0 && isQuote(text[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && end - begin < kLongestName &&
           (isAlnum(text[begin - 1]) || text[begin - 1] == u'_' || text[begin - 1] == u'-' ||
            text[begin - 1] == u'.' || isSpace(text[begin - 1]))) {
      --begin;
    }
    if (!credentialName(text.substr(begin, end - begin))) continue;
    // The value: past spaces and an opening quote, up to a space, a quote or a list's sign.
    std::size_t value = at + separator;
    while (value < text.size() && isSpace(text[value])) ++value;
    if (value < text.size() && isQuote(text[value])) ++value;
    std::size_t valueEnd = value;
    while (valueEnd < text.size() && !isSpace(text[valueEnd]) && !isQuote(text[valueEnd]) &&
           text[valueEnd] != u',' && text[valueEnd] != u';') {
      ++valueEnd;
    }
    const std::u16string_view token = text.substr(value, valueEnd - value);
    if (!looksMachineMade(token)) continue;
    found.push_back({static_cast<std::int64_t>(value), static_cast<std::int64_t>(token.size())});
    searchedTo = valueEnd;
  }
  return found;
}

namespace {

enum class Alphabet {
  upperDigits,       // [0-9A-Z]
  alnum,             // [A-Za-z0-9]
  alnumUnderscore,   // [A-Za-z0-9_]
  alnumUnderHyphen,  // [A-Za-z0-9_-]
  alnumHyphen,       // [A-Za-z0-9-]
};

bool inAlphabet(char16_t c, Alphabet alphabet) {
  switch (alphabet) {
    case Alphabet::upperDigits:
      return isAsciiUpper(c) || isAsciiDigit(c);
    case Alphabet::alnum:
      return isAlnum(c);
    case Alphabet::alnumUnderscore:
      return isAlnum(c) || c == u'_';
    case Alphabet::alnumUnderHyphen:
      return isAlnum(c) || c == u'_' || c == u'-';
    case Alphabet::alnumHyphen:
      return isAlnum(c) || c == u'-';
  }
  return false;
}

struct PrefixFormat {
  std::u16string_view prefix;
  std::size_t shortestBody;
  std::size_t longestBody;
  Alphabet body;
};

// The catalogue's fixed-prefix formats. Formats whose prefix is two letters and a sign are left
// out: one glyph off, they are any word with a hyphen.
constexpr std::size_t kAny = 4096;
constexpr std::array<PrefixFormat, 24> kFormats = {{
    {u"AKIA", 16, 16, Alphabet::upperDigits},
    {u"ASIA", 16, 16, Alphabet::upperDigits},
    {u"AIza", 35, 35, Alphabet::alnumUnderHyphen},
    {u"npm_", 36, 36, Alphabet::alnum},
    {u"ghp_", 30, kAny, Alphabet::alnum},
    {u"gho_", 30, kAny, Alphabet::alnum},
    {u"ghu_", 30, kAny, Alphabet::alnum},
    {u"ghs_", 30, kAny, Alphabet::alnum},
    {u"ghr_", 30, kAny, Alphabet::alnum},
    {u"github_pat_", 40, kAny, Alphabet::alnumUnderscore},
    {u"glpat-", 20, kAny, Alphabet::alnumUnderHyphen},
    {u"xoxa-", 20, kAny, Alphabet::alnumHyphen},
    {u"xoxb-", 20, kAny, Alphabet::alnumHyphen},
    {u"xoxp-", 20, kAny, Alphabet::alnumHyphen},
    {u"xoxr-", 20, kAny, Alphabet::alnumHyphen},
    {u"xoxs-", 20, kAny, Alphabet::alnumHyphen},
    {u"sk_live_", 16, kAny, Alphabet::alnum},
    {u"sk_test_", 16, kAny, Alphabet::alnum},
    {u"pk_live_", 16, kAny, Alphabet::alnum},
    {u"pk_test_", 16, kAny, Alphabet::alnum},
    {u"rk_live_", 16, kAny, Alphabet::alnum},
    {u"rk_test_", 16, kAny, Alphabet::alnum},
    {u"sk-ant-", 20, kAny, Alphabet::alnumUnderHyphen},
    {u"sk-proj-", 20, kAny, Alphabet::alnumUnderHyphen},
}};

// Whether `run` is `format` with exactly one glyph of its prefix read as another.
bool oneGlyphOff(std::u16string_view run, const PrefixFormat& format) {
  const std::size_t prefix = format.prefix.size();
  if (run.size() < prefix + format.shortestBody || run.size() > prefix + format.longestBody) {
    return false;
  }
  int differences = 0;
  for (std::size_t i = 0; i < prefix; ++i) {
    if (run[i] != format.prefix[i]) ++differences;
  }
  if (differences != 1) return false;
  bool digit = false, letter = false;
  for (std::size_t i = prefix; i < run.size(); ++i) {
    if (!inAlphabet(run[i], format.body)) return false;
    digit = digit || isAsciiDigit(run[i]);
    letter = letter || isAsciiLetter(run[i]);
  }
  // A key's body mixes letters and digits.
  return digit && letter;
}

bool runCharacter(char16_t c) {
  return isAlnum(c) || c == u'_' || c == u'-';
}

}  // namespace

std::vector<Range> nearPrefixSecrets(std::u16string_view text) {
  std::vector<Range> found;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!runCharacter(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && runCharacter(text[end])) ++end;
    const std::u16string_view run = text.substr(at, end - at);
    // A run that starts with a prefix exactly is the catalogue's to judge (formats whose
    // prefixes differ in one glyph, as AKIA and ASIA, would otherwise take each other's).
    bool exact = false;
    for (const PrefixFormat& format : kFormats) {
      exact = exact || run.starts_with(format.prefix);
    }
    for (const PrefixFormat& format : kFormats) {
      if (exact) break;
      if (oneGlyphOff(run, format)) {
        found.push_back({static_cast<std::int64_t>(at), static_cast<std::int64_t>(run.size())});
        break;
      }
    }
    at = end;
  }
  return found;
}

namespace {

bool base64Like(char16_t c) {
  return isAlnum(c) || c == u'_' || c == u'-' || c == u'+' || c == u'/';
}

// Signs a misread glyph of a key turns into that end the key's run.
bool endingSign(char16_t c) {
  return std::u16string_view(u",;:'\"|!`.").find(c) != std::u16string_view::npos;
}

}  // namespace

std::vector<Range> cutShortSecrets(std::u16string_view text) {
  constexpr std::size_t kShortestKey = 32;  // as the catalogue's long runs
  constexpr std::size_t kShortestPart = 8;
  std::vector<Range> found;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!base64Like(text[at]) || (at > 0 && base64Like(text[at - 1]))) {
      ++at;
      continue;
    }
    std::size_t sign = at;
    while (sign < text.size() && base64Like(text[sign])) ++sign;
    if (sign + 1 >= text.size() || !endingSign(text[sign]) || !base64Like(text[sign + 1])) {
      at = sign;
      continue;
    }
    std::size_t end = sign + 1;
    while (end < text.size() && base64Like(text[end])) ++end;
    const std::size_t before = sign - at, after = end - sign - 1;
    std::u16string joined(text.substr(at, before));
    joined += text.substr(sign + 1, after);
    if (before >= kShortestPart && after >= kShortestPart && before + 1 + after >= kShortestKey &&
        (before < kShortestKey || after < kShortestKey) && looksRandom(joined)) {
      found.push_back({static_cast<std::int64_t>(at), static_cast<std::int64_t>(end - at)});
      at = end;
      continue;
    }
    at = sign + 1;
  }
  return found;
}

}  // namespace otter::detect
