// Base64 parts with a check: a JSON Web Token's header and payload, HTTP Basic credentials.
// Groups of four characters are read again with look-alikes until the part passes its check.
#include "vision/detect/repair_stages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "vision/detect/token_checks.h"

namespace otter::detect::repair {
namespace {

bool isBase64Url(char16_t c) {
  return isAsciiAlnum(c) || c == u'-' || c == u'_';
}

// How unlikely decoded bytes are as the text they should be: letters, digits and the signs such
// text is made of (`usual`) cost nothing, other signs more; and a change between letters and
// digits inside a word costs a little, so that "ins" wins over "ik3" and "S25" over "Sb5".
double implausibility(std::string_view bytes, std::string_view usual) {
  const auto kindOf = [](unsigned char b) {
    return std::isdigit(b) ? 1 : (std::isalpha(b) ? 2 : 0);
  };
  double cost = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!std::isalnum(b) && usual.find(static_cast<char>(b)) == std::string_view::npos)
      cost += b >= 0x20 && b < 0x7f ? 1 : 3;
    if (i > 0 && kindOf(b) != 0 && kindOf(static_cast<unsigned char>(bytes[i - 1])) != 0 &&
        kindOf(b) != kindOf(static_cast<unsigned char>(bytes[i - 1])))
      cost += 0.25;
  }
  return cost;
}

bool printableAscii(std::string_view bytes) {
  return std::ranges::all_of(bytes, [](char c) { return c >= 0x20 && c < 0x7f; });
}

// A JOSE header names its algorithm from a short registered list and holds registered
// parameters only; a header that does not was read wrong.
bool plausibleHeader(std::u16string_view part) {
  static constexpr std::array<std::string_view, 15> kAlgorithms{
      "HS256", "HS384", "HS512", "RS256", "RS384", "RS512",  "ES256", "ES384",
      "ES512", "PS256", "PS384", "PS512", "EdDSA", "ES256K", "none"};
  const std::optional<std::string> bytes = decodeBase64Url(part);
  if (!bytes) return false;
  const nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
  if (!value.is_object()) return false;
  static constexpr std::array<std::string_view, 17> kParameters{
      "alg",      "typ",  "cty", "kid", "jku", "jwk", "x5u", "x5c", "x5t",
      "x5t#S256", "crit", "enc", "zip", "b64", "epk", "apu", "apv"};
  const auto alg = value.find("alg");
  if (alg == value.end() || !alg->is_string() ||
      std::ranges::find(kAlgorithms, alg->get<std::string>()) == kAlgorithms.end())
    return false;
  return std::ranges::all_of(value.items(), [](const auto& item) {
    return std::ranges::find(kParameters, item.key()) != kParameters.end();
  });
}

// What a reading of base64 characters costs against what was read: its decoded bytes'
// implausibility, and per change how sure the recogniser was of the character, a little more for
// the less usual look-alikes (O is far more often 0 than Q).
using Decoder = std::optional<std::string> (*)(std::u16string_view);

// A base64 part that does not pass its check: a JSON Web Token's header or payload, or the
// credentials of HTTP Basic authentication. The groups whose bytes are not printable are read
// again with look-alikes; where the check is strong, one or two printable groups may be read
// wrong too ("InRS" for "InR5" gives "tR" for "ty" in a header). A reading is taken when it
// passes and no other as plausible does.
// How a part is checked: how it decodes, what its decoded text must be, and whether groups
// that decode to text may still be misread.
struct PartCheck {
  Decoder decode;
  bool (*passes)(std::u16string_view);
  bool groupsThatDecodeMayBeWrong;
  std::string_view usualSigns;  // in the decoded text
  // Readings whose costs lie this close tie: a weak check needs a clear winner.
  double tieMargin = 1e-9;
};

double readingCost(std::span<const Cell> cells, std::u16string_view text, const PartCheck& check) {
  double cost = implausibility(check.decode(text).value_or(std::string()), check.usualSigns);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != cells[i].read)
      cost += 1 + cells[i].sure + 0.1 * static_cast<double>(cells[i].others.find(text[i]));
  }
  return cost;
}

// The readings of one group of four base64 characters (three bytes) with the fewest changes, one
// or two, whose bytes are printable text, the most plausible first. A group stands alone in
// base64: its bytes decode without the rest of the part.
std::vector<std::u16string> printableReadings(std::span<const Cell> group, const PartCheck& check) {
  std::u16string text;
  for (const Cell& cell : group) text.push_back(cell.read);
  std::vector<std::u16string> found;
  for (int changes = 1; changes <= 2 && found.empty(); ++changes) {
    std::function<void(std::size_t, int)> visit = [&](std::size_t i, int left) {
      if (i == group.size()) {
        const std::optional<std::string> decoded = check.decode(text);
        if (left == 0 && decoded && printableAscii(*decoded)) found.push_back(text);
        return;
      }
      const Cell& cell = group[i];
      if (cell.readFits) visit(i + 1, left);
      if (left == 0) return;
      for (char16_t other : cell.others) {
        text[i] = other;
        visit(i + 1, left - 1);
      }
      text[i] = cell.read;
    };
    visit(0, changes);
  }
  std::ranges::stable_sort(
      found, {}, [&](const std::u16string& reading) { return readingCost(group, reading, check); });
  return found;
}

constexpr std::size_t kReadingsPerGroup = 6;

std::optional<std::u16string> repairBase64Part(const std::vector<Cell>& cells,
                                               const PartCheck& check) {
  const auto passes = check.passes;
  const Decoder decode = check.decode;
  std::u16string read;
  for (const Cell& cell : cells) read.push_back(cell.read);
  if (passes(read)) return read;

  std::vector<std::vector<std::u16string>> choices;
  std::vector<std::vector<std::u16string>> alternatives;  // of the groups that decode as read
  for (std::size_t g = 0; g < cells.size(); g += 4) {
    const std::size_t size = std::min<std::size_t>(4, cells.size() - g);
    const std::span<const Cell> group(cells.data() + g, size);
    const std::u16string asRead = read.substr(g, size);
    const std::optional<std::string> bytes = decode(asRead);
    const bool readFits =
        std::ranges::all_of(group, [](const Cell& cell) { return cell.readFits; });
    // Only the most plausible readings of a group take part, so that a part with several
    // misread groups still has few combinations to check whole.
    std::vector<std::u16string> found = printableReadings(group, check);
    if (found.size() > kReadingsPerGroup) found.resize(kReadingsPerGroup);
    if (readFits && bytes && printableAscii(*bytes)) {
      choices.push_back({asRead});
      alternatives.push_back(std::move(found));
      continue;
    }
    if (found.empty()) return std::nullopt;
    choices.push_back(std::move(found));
    alternatives.emplace_back();
  }

  // The most plausible passing combination of the groups' readings, when it is alone.
  std::map<std::u16string, double> passing;
  const auto tryAll = [&](const std::vector<std::vector<std::u16string>>& options) {
    std::size_t combinations = 1;
    for (const auto& list : options) {
      combinations *= list.size();
      if (combinations > 512) return;
    }
    for (std::size_t index = 0; index < combinations; ++index) {
      std::u16string text;
      std::size_t rest = index;
      for (const auto& list : options) {
        text += list[rest % list.size()];
        rest /= list.size();
      }
      if (!passing.contains(text) && passes(text))
        passing.emplace(text, readingCost(cells, text, check));
    }
  };
  tryAll(choices);
  if (passing.empty() && check.groupsThatDecodeMayBeWrong) {
    for (std::size_t g = 0; g < choices.size(); ++g) {
      if (alternatives[g].empty()) continue;
      auto options = choices;
      options[g] = alternatives[g];
      tryAll(options);
    }
    for (std::size_t g = 0; g < choices.size() && passing.empty(); ++g) {
      for (std::size_t h = g + 1; h < choices.size(); ++h) {
        if (alternatives[g].empty() || alternatives[h].empty()) continue;
        auto options = choices;
        options[g] = alternatives[g];
        options[h] = alternatives[h];
        tryAll(options);
      }
    }
  }
  if (passing.empty()) return std::nullopt;
  const auto best =
      std::ranges::min_element(passing, {}, [](const auto& entry) { return entry.second; });
  for (const auto& [text, cost] : passing) {
    if (text != best->first && cost <= best->second + check.tieMargin) return std::nullopt;
  }
  return best->first;
}

// Base64 of "user-id:password" in printable text, as HTTP Basic authentication sends it.
bool isBasicCredential(std::u16string_view text) {
  const std::optional<std::string> bytes = decodeBase64(text);
  return bytes && printableAscii(*bytes) && bytes->find(':') != std::string::npos;
}

constexpr std::string_view kJsonSigns = "{}[]\":,._- @/+=";
constexpr PartCheck kJoseHeader{decodeBase64Url, plausibleHeader, true, kJsonSigns};
constexpr PartCheck kJsonPayload{decodeBase64Url, isJsonObjectPart, false, kJsonSigns};
// User ids and passwords are mostly letters and digits; the colon check is weak, so a reading
// must be clearly more plausible than any other.
constexpr PartCheck kBasicCredential{decodeBase64, isBasicCredential, true, ":-_.@", 0.5};

bool isBase64(char16_t c) {
  return isAsciiAlnum(c) || c == u'+' || c == u'/';
}

// A part with one glyph read twice (two like glyphs in a row where the picture has one): the
// reading of the part without one of them, and which cell went, when exactly one such reading
// passes the check. The first `fixedCells` are settled already.
std::optional<std::pair<std::u16string, std::size_t>> withoutDoubledGlyph(
    const std::vector<Cell>& cells, std::size_t fixedCells, const PartCheck& check) {
  std::optional<std::pair<std::u16string, std::size_t>> found;
  for (std::size_t i = std::max<std::size_t>(fixedCells, 1); i < cells.size(); ++i) {
    if (cells[i].read != cells[i - 1].read) continue;
    std::vector<Cell> rest = cells;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    std::optional<std::u16string> reading = repairBase64Part(rest, check);
    if (!reading) continue;
    // Either of two like glyphs in a row gives the same reading.
    if (found && found->first != *reading) return std::nullopt;
    if (!found) found.emplace(std::move(*reading), i);
  }
  return found;
}

}  // namespace

// The credentials after "Basic " (any case): base64 whose decoded text must be printable and hold
// the colon between user id and password. A credential that is not a whole number of groups with
// its padding is left alone: a glyph was lost or read twice, and no group check can tell where.
std::optional<Repair> basicCredential(std::u16string_view line, std::span<const float> sureness,
                                      std::int64_t at) {
  constexpr std::u16string_view kScheme = u"basic";
  if (!wordAt(line, at, kScheme)) return std::nullopt;
  const auto length = static_cast<std::int64_t>(line.size());
  std::int64_t pos = at + static_cast<std::int64_t>(kScheme.size());
  if (pos >= length || line[static_cast<std::size_t>(pos)] != u' ') return std::nullopt;
  while (pos < length && line[static_cast<std::size_t>(pos)] == u' ') ++pos;
  std::vector<Cell> cells;
  while (pos < length && mayBe(line[static_cast<std::size_t>(pos)], isBase64))
    cells.push_back(cellOf(line, sureness, pos++, isBase64, false));
  std::int64_t end = pos;
  while (end < length && line[static_cast<std::size_t>(end)] == u'=') ++end;
  const std::size_t padded = cells.size() + static_cast<std::size_t>(end - pos);
  constexpr std::size_t kShortest = 8;
  if (cells.size() < kShortest || padded % 4 != 0 || end - pos > 2) return std::nullopt;
  if (end < length && isAsciiAlnum(line[static_cast<std::size_t>(end)])) return std::nullopt;
  std::u16string read;
  for (const Cell& cell : cells) read.push_back(cell.read);
  if (isBasicCredential(read)) return std::nullopt;
  const std::optional<std::u16string> reading = repairBase64Part(cells, kBasicCredential);
  if (!reading) return std::nullopt;
  EditList edits;
  edits.write(cells, *reading);
  std::vector<TextEdit> list = std::move(edits).take();
  if (list.empty()) return std::nullopt;
  return Repair{cells.front().at, cells.back().at + 1, std::move(list)};
}

// A JSON Web Token: "eyJ" header "." "eyJ" payload "." signature. The header and the payload are
// checked; the signature has no check and stays as read.
std::optional<Repair> webToken(std::u16string_view line, std::span<const float> sureness,
                               std::int64_t at) {
  if (!boundaryBefore(line, at) || !readsAs(line, at, u"eyJ")) return std::nullopt;
  const auto length = static_cast<std::int64_t>(line.size());
  EditList edits;
  std::int64_t pos = at;
  for (int part = 0; part < 2; ++part) {
    if (part == 1 && !readsAs(line, pos, u"eyJ")) return std::nullopt;
    std::vector<Cell> cells;
    std::int64_t breakAt = -1;
    while (pos < length) {
      const char16_t c = line[static_cast<std::size_t>(pos)];
      if (c == u'.' || c == u',') break;
      if (c == u' ' && breakAt < 0 && !cells.empty() && pos + 1 < length &&
          mayBe(line[static_cast<std::size_t>(pos + 1)], isBase64Url)) {
        breakAt = pos++;
        continue;
      }
      if (!mayBe(c, isBase64Url)) return std::nullopt;
      cells.push_back(cellOf(line, sureness, pos, isBase64Url, false));
      ++pos;
    }
    if (cells.size() < 8 || pos >= length) return std::nullopt;
    // Both parts begin with "eyJ" (base64 of the object's opening brace and quote), which the
    // token's pattern needs as it stands.
    std::vector<Cell> fixed = cells;
    for (std::size_t j = 0; j < 3; ++j) {
      fixed[j].read = u"eyJ"[j];
      fixed[j].readFits = true;
      fixed[j].others.clear();
    }
    const PartCheck& check = part == 0 ? kJoseHeader : kJsonPayload;
    std::optional<std::u16string> reading = repairBase64Part(fixed, check);
    if (!reading) {
      if (auto once = withoutDoubledGlyph(fixed, 3, check)) {
        reading = std::move(once->first);
        edits.remove(cells[once->second].at);
        cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(once->second));
      }
    }
    if (!reading) {
      // The header's check is strong: once it holds, this is a token, and a payload that no
      // reading settles keeps what was read but for the "eyJ" it must begin with.
      if (part == 0) return std::nullopt;
      reading.emplace();
      for (const Cell& cell : fixed) reading->push_back(cell.read);
    }
    edits.write(cells, *reading);
    if (breakAt >= 0) edits.remove(breakAt);
    // The dot, possibly read as a comma, with a space after it that the picture does not have.
    if (line[static_cast<std::size_t>(pos)] == u',') edits.substitute(pos, u'.');
    ++pos;
    if (pos < length && line[static_cast<std::size_t>(pos)] == u' ') edits.remove(pos++);
  }
  // The signature has no check, but a sign that only looks like "-" between its characters is
  // one: base64url has no other sign of that shape.
  std::int64_t end = pos;
  while (end < length) {
    const char16_t c = line[static_cast<std::size_t>(end)];
    if (isBase64Url(c)) {
      ++end;
    } else if ((c == u'~' || c == u'\u2013' || c == u'\u2014') && end > pos && end + 1 < length &&
               isBase64Url(line[static_cast<std::size_t>(end + 1)])) {
      edits.substitute(end++, u'-');
    } else {
      break;
    }
  }
  if (end - pos < 8) return std::nullopt;
  std::vector<TextEdit> list = std::move(edits).take();
  if (list.empty()) return std::nullopt;
  return Repair{at, end, std::move(list)};
}

}  // namespace otter::detect::repair
