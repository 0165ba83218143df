// Keys known by their prefix, which carry no check: AWS key ids with look-alikes, keys with
// hyphens in their prefix read with dashes or accents, fixed-length keys with a space inside.
#include "vision/detect/repair_stages.h"

namespace otter::detect::repair {
namespace {

bool isUpperOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z');
}

// Signs a recogniser reads for a hyphen: the hyphen's own Unicode forms, the dashes, the minus.
bool dashLike(char16_t c) {
  return (c >= u'\u2010' && c <= u'\u2015') || c == u'\u2212' || c == u'\uFE63' || c == u'\uFF0D';
}

// The ASCII letter a letter with an accent stands for (a recogniser adds the accent from a speck
// beside the glyph); 0 for any other character.
char16_t withoutAccent(char16_t c) {
  static constexpr std::u16string_view kAccented[] = {
      u"aàáâãäå", u"AÀÁÂÃÄÅ", u"cç",     u"CÇ",     u"eèéêë", u"EÈÉÊË", u"iìíîï", u"IÌÍÎÏ",
      u"nñ",      u"NÑ",      u"oòóôõö", u"OÒÓÔÕÖ", u"uùúûü", u"UÙÚÛÜ", u"yýÿ",   u"YÝ"};
  for (const std::u16string_view letters : kAccented) {
    if (letters.find(c, 1) != std::u16string_view::npos) return letters[0];
  }
  return 0;
}

}  // namespace

// AWS access key ids: "AKIA" or "ASIA" and 16 capital letters and digits. The format has no
// check digit, so only what it fixes is repaired: the prefix's look-alikes and the lower-case
// letters that look like their capitals; a character with two readings leaves it as read.
std::optional<Repair> awsKeyId(std::u16string_view line, std::int64_t at) {
  if (!boundaryBefore(line, at)) return std::nullopt;
  const auto length = static_cast<std::int64_t>(line.size());
  for (std::u16string_view prefix : {std::u16string_view(u"AKIA"), std::u16string_view(u"ASIA")}) {
    if (!readsAs(line, at, prefix) || at + 20 > length) continue;
    if (at + 20 < length && mayBe(line[static_cast<std::size_t>(at + 20)], isUpperOrDigit))
      continue;
    EditList edits;
    for (std::size_t j = 0; j < 4; ++j) {
      if (line[static_cast<std::size_t>(at) + j] != prefix[j])
        edits.substitute(at + static_cast<std::int64_t>(j), prefix[j]);
    }
    bool settled = true;
    for (std::int64_t i = at + 4; i < at + 20 && settled; ++i) {
      const char16_t c = line[static_cast<std::size_t>(i)];
      if (isUpperOrDigit(c)) continue;
      const bool caseLookAlike =
          c >= u'a' && c <= u'z' &&
          std::u16string_view(u"cosvwxz").find(c) != std::u16string_view::npos;
      if (!caseLookAlike)
        settled = false;
      else
        edits.substitute(i, static_cast<char16_t>(c - u'a' + u'A'));
    }
    std::vector<TextEdit> list = std::move(edits).take();
    if (!settled || list.empty()) continue;
    return Repair{at, at + 20, std::move(list)};
  }
  return std::nullopt;
}

// Keys whose prefix holds hyphens (GitLab, Slack, Anthropic and OpenAI project keys, and secret
// keys), read with a dash for a hyphen or an accent on a letter: the prefixed format no longer
// matches, so the key would go unmasked. The hyphens and letters are put back where the rest of
// the run then fits the format: its characters, at least as many as it needs.
std::optional<Repair> dashedKey(std::u16string_view line, std::int64_t at) {
  if (!boundaryBefore(line, at)) return std::nullopt;
  struct Format {
    std::u16string_view prefix;
    std::int64_t shortestBody;
  };
  static constexpr Format kFormats[] = {{u"sk-proj-", 20}, {u"sk-ant-", 20}, {u"glpat-", 20},
                                        {u"xoxa-", 10},    {u"xoxb-", 10},   {u"xoxp-", 10},
                                        {u"xoxr-", 10},    {u"xoxs-", 10},   {u"sk-", 20},
                                        {u"pk-", 20},      {u"rk-", 20}};
  const auto length = static_cast<std::int64_t>(line.size());
  const auto tokenCharacter = [](char16_t c) { return isAsciiAlnum(c) || c == u'_' || c == u'-'; };
  for (const Format& format : kFormats) {
    const auto prefixLength = static_cast<std::int64_t>(format.prefix.size());
    if (at + prefixLength > length) continue;
    EditList edits;
    bool matches = true;
    for (std::int64_t j = 0; j < prefixLength && matches; ++j) {
      const char16_t c = line[static_cast<std::size_t>(at + j)];
      const char16_t wanted = format.prefix[static_cast<std::size_t>(j)];
      if (c == wanted) continue;
      if ((wanted == u'-' && dashLike(c)) || withoutAccent(c) == wanted) {
        edits.substitute(at + j, wanted);
      } else {
        matches = false;
      }
    }
    if (!matches) continue;
    std::int64_t pos = at + prefixLength;
    while (pos < length) {
      const char16_t c = line[static_cast<std::size_t>(pos)];
      if (tokenCharacter(c)) {
        ++pos;
        continue;
      }
      const bool inside =
          pos + 1 < length && tokenCharacter(line[static_cast<std::size_t>(pos + 1)]);
      if (dashLike(c) && inside) {
        edits.substitute(pos++, u'-');
      } else if (const char16_t letter = withoutAccent(c)) {
        edits.substitute(pos++, letter);
      } else {
        break;
      }
    }
    if (pos - at - prefixLength < format.shortestBody) continue;
    std::vector<TextEdit> list = std::move(edits).take();
    if (list.empty()) continue;
    return Repair{at, pos, std::move(list)};
  }
  return std::nullopt;
}

// Keys of a fixed length (AWS access key ids, Google API keys) with one space the reading put
// inside them: the space goes when the key is then whole, and no more of its characters follow.
std::optional<Repair> spacedFixedKey(std::u16string_view line, std::int64_t at) {
  if (!boundaryBefore(line, at)) return std::nullopt;
  struct Format {
    std::u16string_view prefix;
    std::int64_t body;
    bool (*fits)(char16_t);
  };
  static constexpr Format kFormats[] = {
      {u"AKIA", 16, isUpperOrDigit},
      {u"ASIA", 16, isUpperOrDigit},
      {u"AIza", 35, [](char16_t c) { return isAsciiAlnum(c) || c == u'_' || c == u'-'; }}};
  const auto length = static_cast<std::int64_t>(line.size());
  for (const Format& format : kFormats) {
    const auto prefixLength = static_cast<std::int64_t>(format.prefix.size());
    if (line.substr(static_cast<std::size_t>(at)).substr(0, format.prefix.size()) !=
        format.prefix) {
      continue;
    }
    std::int64_t pos = at + prefixLength, count = 0, space = -1;
    while (pos < length && count < format.body) {
      const char16_t c = line[static_cast<std::size_t>(pos)];
      if (format.fits(c)) {
        ++count;
      } else if (c == u' ' && space < 0 && count > 0 && pos + 1 < length &&
                 format.fits(line[static_cast<std::size_t>(pos + 1)])) {
        space = pos;
      } else {
        break;
      }
      ++pos;
    }
    if (space < 0 || count != format.body) continue;
    if (pos < length && format.fits(line[static_cast<std::size_t>(pos)])) continue;
    EditList edits;
    edits.remove(space);
    return Repair{at, pos, std::move(edits).take()};
  }
  return std::nullopt;
}

}  // namespace otter::detect::repair
