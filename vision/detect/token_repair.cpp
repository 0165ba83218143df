#include "vision/detect/token_repair.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "vision/detect/sensitive.h"
#include "vision/detect/token_checks.h"

namespace otter::detect {
namespace {

bool isAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool isUpperOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z');
}
bool isBase64Url(char16_t c) {
  return isAsciiAlnum(c) || c == u'-' || c == u'_';
}
bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

using Alphabet = bool (*)(char16_t);

bool hasLookAlikeIn(char16_t c, Alphabet fits) {
  return std::ranges::any_of(lookAlikes(c), fits);
}

// May stand for a character of the alphabet: it is one, or looks like one.
bool mayBe(char16_t c, Alphabet fits) {
  return fits(c) || hasLookAlikeIn(c, fits);
}

// Signs a recogniser puts for a glyph it could not place. In a self-checking token such a sign may
// stand for any character of the alphabet, once per token, and the check alone decides.
bool isStraySign(char16_t c) {
  return c > u' ' && c < 0x7f && !isAsciiAlnum(c) && c != u'"' && c != u'\'' && c != u',' &&
         c != u';' && c != u'=' && c != u':' && c != u'.';
}

// Enumeration is bounded so that a line of look-alikes cannot take long; past the bound the
// candidate is left as read.
constexpr int kMaxChanges = 4;
constexpr std::size_t kMaxTries = 100000;
// And a line's readings in all, whatever the number of tokens in it.
constexpr std::size_t kMaxTriesPerLine = 400000;

// One character of a candidate: where it stands in the line, what was read, what else it may be.
struct Cell {
  std::int64_t at = 0;
  char16_t read = 0;
  bool readFits = true;   // the read character belongs to the format's alphabet
  std::u16string others;  // the other readings allowed, all in the alphabet
  float sure = 0.5f;
};

float surenessAt(std::span<const float> sureness, std::int64_t at) {
  return at >= 0 && static_cast<std::size_t>(at) < sureness.size()
             ? sureness[static_cast<std::size_t>(at)]
             : 0.5f;
}

Cell cellOf(std::u16string_view line, std::span<const float> sureness, std::int64_t at,
            Alphabet fits, bool anyIfStray) {
  Cell cell;
  cell.at = at;
  cell.read = line[static_cast<std::size_t>(at)];
  cell.readFits = fits(cell.read);
  for (char16_t c : lookAlikes(cell.read)) {
    if (fits(c)) cell.others.push_back(c);
  }
  // A stray sign may be any character, its look-alikes first ("@" is often a small "0").
  if (!cell.readFits && anyIfStray && isStraySign(cell.read)) {
    for (char16_t c = u'!'; c < 0x7f; ++c) {
      if (fits(c) && cell.others.find(c) == std::u16string::npos) cell.others.push_back(c);
    }
  }
  cell.sure = surenessAt(sureness, at);
  return cell;
}

// How far a passing reading is from what was read outside the enumerated cells: how many more
// characters it changes, and how sure the recogniser was of them.
struct Verdict {
  int extraChanges = 0;
  double cost = 0;
};

// A reading of a token's random part, closest to what was read, whose CRC-32 the checksum as read
// allows: fewest changes, then lowest cost (how sure the recogniser was of the characters changed).
struct Closest {
  std::u16string text;
  int changes = 0;
  double cost = 0;
};

// CRC-32 of ASCII text held in UTF-16, without a copy.
std::uint32_t crc32Of(std::u16string_view ascii) {
  char bytes[64];
  const std::size_t n = std::min(ascii.size(), sizeof bytes);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(ascii[i]);
  return crc32(std::string_view(bytes, n));
}

// Nothing when no reading within the limit passes, or two different readings tie for closest.
// CRC-32 is affine over equal-length texts, so a reading's CRC is the CRC as read with one
// precomputed term per changed character: the enumeration costs no CRC per reading.
std::optional<Closest> closestByCrc(const std::vector<Cell>& cells,
                                    const std::unordered_map<std::uint32_t, Verdict>& allowed,
                                    int limit, std::size_t& lineBudget) {
  std::u16string text;
  int forced = 0;
  for (const Cell& cell : cells) {
    text.push_back(cell.read);
    if (!cell.readFits) {
      if (cell.others.empty()) return std::nullopt;
      ++forced;
    }
  }
  const std::size_t n = cells.size();
  const std::uint32_t asRead = crc32Of(text);
  const std::uint32_t ofZeros = crc32Of(std::u16string(n, u'\0'));
  std::vector<std::vector<std::uint32_t>> terms(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (char16_t other : cells[i].others) {
      std::u16string delta(n, u'\0');
      delta[i] = static_cast<char16_t>((cells[i].read ^ other) & 0xFF);
      terms[i].push_back(crc32Of(delta) ^ ofZeros);
    }
  }
  int bestChanges = std::numeric_limits<int>::max();
  double bestCost = 0;
  std::u16string bestText;
  bool tie = false;
  std::size_t tries = 0;
  // Every reading with exactly `left` more changes from cell i on.
  std::function<bool(std::size_t, int, int, double, std::uint32_t)> visit =
      [&](std::size_t i, int changes, int left, double spent, std::uint32_t crc) {
        if (i == n) {
          if (left != 0) return true;
          if (++tries > kMaxTries || lineBudget == 0) return false;
          --lineBudget;
          const auto found = allowed.find(crc);
          if (found == allowed.end()) return true;
          const int total = changes + found->second.extraChanges;
          const double cost = found->second.cost + spent;
          if (total < bestChanges || (total == bestChanges && cost < bestCost - 1e-9)) {
            bestChanges = total;
            bestCost = cost;
            bestText = text;
            tie = false;
          } else if (total == bestChanges && std::abs(cost - bestCost) <= 1e-9 &&
                     text != bestText) {
            tie = true;
          }
          return true;
        }
        if (static_cast<std::size_t>(left) > n - i) return true;
        const Cell& cell = cells[i];
        if (cell.readFits && !visit(i + 1, changes, left, spent, crc)) return false;
        if (left > 0) {
          for (std::size_t o = 0; o < cell.others.size(); ++o) {
            text[i] = cell.others[o];
            const bool goOn =
                visit(i + 1, changes + 1, left - 1, spent + cell.sure, crc ^ terms[i][o]);
            text[i] = cell.read;
            if (!goOn) return false;
          }
        }
        return true;
      };
  for (int k = forced; k <= limit && k <= bestChanges; ++k) {
    // Past the bound, a reading found with fewer changes here stands: the levels before were
    // searched whole.
    if (!visit(0, 0, k, 0, asRead)) {
      if (bestText.empty() || tie) return std::nullopt;
      break;
    }
  }
  if (bestChanges > limit || tie) return std::nullopt;
  return Closest{bestText, bestChanges, bestCost};
}

// Edits are gathered per candidate and kept only when the whole candidate is settled.
class EditList {
 public:
  void substitute(std::int64_t at, char16_t c) { edits_.push_back({at, 1, std::u16string(1, c)}); }
  void remove(std::int64_t at) { edits_.push_back({at, 1, {}}); }
  void insert(std::int64_t at, char16_t c) { edits_.push_back({at, 0, std::u16string(1, c)}); }
  // The cells' new reading, one substitution per changed character.
  void write(const std::vector<Cell>& cells, std::u16string_view reading) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (reading[i] != cells[i].read) substitute(cells[i].at, reading[i]);
    }
  }
  std::vector<TextEdit> take() && { return std::move(edits_); }

 private:
  std::vector<TextEdit> edits_;
};

// A repaired candidate: the span of the line it covers and its edits.
struct Repair {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::vector<TextEdit> edits;
};

bool boundaryBefore(std::u16string_view line, std::int64_t at) {
  return at == 0 || !isAsciiAlnum(line[static_cast<std::size_t>(at - 1)]);
}

// The line holds `word` (given in lower case) at `at`, in any case, after a word boundary.
bool wordAt(std::u16string_view line, std::int64_t at, std::u16string_view word) {
  if (!boundaryBefore(line, at) || static_cast<std::size_t>(at) + word.size() > line.size())
    return false;
  for (std::size_t j = 0; j < word.size(); ++j) {
    char16_t c = line[static_cast<std::size_t>(at) + j];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != word[j]) return false;
  }
  return true;
}

bool readsAs(std::u16string_view line, std::int64_t at, std::u16string_view wanted) {
  if (at < 0 || static_cast<std::size_t>(at) + wanted.size() > line.size()) return false;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    const char16_t read = line[static_cast<std::size_t>(at) + j];
    if (read != wanted[j] && lookAlikes(read).find(wanted[j]) == std::u16string_view::npos)
      return false;
  }
  return true;
}

// The cells of a run of `count` characters of the alphabet from `from` on, allowing one space
// (or one stray "@") inside it that the reading put where the picture has none; `breakAt` is where
// it stood, or -1. Nothing when the run is shorter, or goes on past `count` characters.
struct Run {
  std::vector<Cell> cells;
  std::int64_t breakAt = -1;
  std::int64_t end = 0;
};

std::optional<Run> runOf(std::u16string_view line, std::span<const float> sureness,
                         std::int64_t from, std::size_t count, Alphabet fits, bool atIsBreak) {
  Run run;
  int strays = 0;
  const auto length = static_cast<std::int64_t>(line.size());
  std::int64_t at = from;
  const auto usable = [&](std::int64_t i) {
    const char16_t c = line[static_cast<std::size_t>(i)];
    return mayBe(c, fits) || isStraySign(c);
  };
  while (at < length && run.cells.size() < count) {
    const char16_t c = line[static_cast<std::size_t>(at)];
    if ((c == u' ' || (c == u'@' && atIsBreak)) && run.breakAt < 0 && !run.cells.empty() &&
        at + 1 < length && usable(at + 1)) {
      run.breakAt = at++;
      continue;
    }
    if (!usable(at)) break;
    if (!mayBe(c, fits) && ++strays > 1) return std::nullopt;
    run.cells.push_back(cellOf(line, sureness, at, fits, true));
    ++at;
  }
  if (run.cells.size() != count) return std::nullopt;
  // "@" after a token ends it, as in "https://token@host".
  if (at < length && line[static_cast<std::size_t>(at)] != u'@' &&
      mayBe(line[static_cast<std::size_t>(at)], fits))
    return std::nullopt;
  run.end = at;
  return run;
}

// Every CRC value the checksum as read allows (each character as read or a look-alike, in either
// digit order), with the closest way of writing it; a reading of the random part then passes when
// its CRC is one of them.
struct AllowedChecksums {
  struct Written {
    Verdict verdict;
    std::u16string text;
  };
  std::unordered_map<std::uint32_t, Written> written;
  std::unordered_map<std::uint32_t, Verdict> verdicts;
};

AllowedChecksums allowedChecksums(std::span<const Cell> checksum, std::size_t& lineBudget) {
  AllowedChecksums allowed;
  std::u16string text;
  std::function<void(std::size_t, Verdict)> visit = [&](std::size_t j, Verdict verdict) {
    // Checked before each step, not only at the end: a checksum of stray signs, each of which may
    // stand for any of 62 characters, has billions of readings, and walking them all to find the
    // budget spent would never end.
    if (lineBudget == 0) return;
    if (j == checksum.size()) {
      --lineBudget;
      for (Base62Order order : {Base62Order::upperFirst, Base62Order::lowerFirst}) {
        std::uint64_t value = 0;
        bool digits = true;
        for (char16_t c : text) {
          const int digit = base62Digit(c, order);
          digits = digits && digit >= 0;
          value = value * 62 + static_cast<std::uint64_t>(std::max(digit, 0));
        }
        if (!digits || value > 0xFFFFFFFFu) continue;
        const auto crc = static_cast<std::uint32_t>(value);
        const auto found = allowed.written.find(crc);
        if (found == allowed.written.end() ||
            verdict.extraChanges < found->second.verdict.extraChanges)
          allowed.written[crc] = {verdict, text};
      }
      return;
    }
    const Cell& cell = checksum[j];
    if (cell.readFits) {
      text.push_back(cell.read);
      visit(j + 1, verdict);
      text.pop_back();
    }
    for (char16_t other : cell.others) {
      text.push_back(other);
      visit(j + 1, Verdict{verdict.extraChanges + 1, verdict.cost + cell.sure});
      text.pop_back();
    }
  };
  visit(0, Verdict{});
  for (const auto& [crc, written] : allowed.written) allowed.verdicts.emplace(crc, written.verdict);
  return allowed;
}

// The 36 characters of a GitHub classic or npm token body, settled by the checksum: the closest
// reading whose last 6 characters are the CRC-32 of the 30 before them. `checksum` is what the
// last 6 allow, when already known.
std::optional<Closest> settleChecksumBody(const std::vector<Cell>& cells, int limit,
                                          std::size_t& lineBudget,
                                          const AllowedChecksums* checksum = nullptr) {
  const std::vector<Cell> randomPart(cells.begin(), cells.begin() + 30);
  AllowedChecksums own;
  if (!checksum) {
    own = allowedChecksums(std::span(cells).subspan(30), lineBudget);
    checksum = &own;
  }
  if (checksum->written.empty()) return std::nullopt;
  std::optional<Closest> random = closestByCrc(randomPart, checksum->verdicts, limit, lineBudget);
  if (!random) return std::nullopt;
  random->text += checksum->written.at(crc32Of(random->text)).text;
  return random;
}

// GitHub classic tokens and npm tokens: a three-letter prefix, an underscore and 36 characters,
// the last 6 the CRC-32 of the 30 before them.
std::optional<Repair> checksumToken(std::u16string_view line, std::span<const float> sureness,
                                    std::int64_t at, std::size_t& lineBudget) {
  static constexpr std::array<std::u16string_view, 6> kPrefixes{u"ghp", u"gho", u"ghu",
                                                                u"ghs", u"ghr", u"npm"};
  if (!boundaryBefore(line, at)) return std::nullopt;
  const auto length = static_cast<std::int64_t>(line.size());
  for (std::u16string_view prefix : kPrefixes) {
    if (!readsAs(line, at, prefix)) continue;
    const std::int64_t sep = at + 3;
    if (sep >= length) return std::nullopt;
    const char16_t read = line[static_cast<std::size_t>(sep)];
    // Where the body may start, and what becomes of the characters between.
    struct Layout {
      std::int64_t body;
      bool insertUnderscore;
    };
    std::vector<Layout> layouts;
    if (read == u'_') {
      layouts.push_back({sep + 1, false});
      if (sep + 1 < length && line[static_cast<std::size_t>(sep + 1)] == u' ')
        layouts.push_back({sep + 2, false});
    } else if (read == u' ' || read == u'-' || read == u'.' || read == u',') {
      layouts.push_back({sep + 1, false});
    } else {
      layouts.push_back({sep, true});
      layouts.push_back({sep + 1, false});  // the underscore read as another sign
    }
    // A stray "@" in a token is either a misread "a" or a sign that is not there at all.
    for (const auto& [layout, atIsBreak] :
         {std::pair{layouts.front(), false}, std::pair{layouts.front(), true},
          std::pair{layouts.back(), false}, std::pair{layouts.back(), true}}) {
      std::optional<Closest> body;
      std::vector<Cell> cells;
      std::int64_t breakAt = -1;
      std::int64_t end = 0;
      std::int64_t extraGlyph = -1;  // a glyph read where the picture has none, removed
      if (const std::optional<Run> run =
              runOf(line, sureness, layout.body, 36, isAsciiAlnum, atIsBreak)) {
        if (atIsBreak && run->breakAt < 0) continue;
        body = settleChecksumBody(run->cells, kMaxChanges, lineBudget);
        cells = run->cells;
        breakAt = run->breakAt;
        end = run->end;
      } else if (const std::optional<Run> longer =
                     runOf(line, sureness, layout.body, 37, isAsciiAlnum, atIsBreak)) {
        // One glyph too many inside the token: each one tried as the extra, the closest passing
        // reading taken when it is alone. A glyph at either end may be the text around it. All
        // the glyphs are tried with few changes before any with more, so that the bound on
        // readings is not spent on the first glyphs.
        if (atIsBreak && longer->breakAt < 0) continue;
        bool tie = false;
        // Without a glyph of the first 31, the last 6 are the checksum: what they allow is worked
        // out once.
        const AllowedChecksums tail =
            allowedChecksums(std::span(longer->cells).subspan(31), lineBudget);
        for (int limit = 0; limit < kMaxChanges && !body && !tie; ++limit) {
          for (std::size_t d = 1; d + 1 < longer->cells.size(); ++d) {
            std::vector<Cell> without = longer->cells;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(d));
            std::optional<Closest> found =
                settleChecksumBody(without, limit, lineBudget, d <= 30 ? &tail : nullptr);
            if (!found) continue;
            if (body && found->text == body->text) continue;
            if (!body || found->changes < body->changes ||
                (found->changes == body->changes && found->cost < body->cost - 1e-9)) {
              body = std::move(found);
              cells = std::move(without);
              extraGlyph = longer->cells[d].at;
              tie = false;
            } else if (found->changes == body->changes &&
                       std::abs(found->cost - body->cost) <= 1e-9) {
              tie = true;
            }
          }
        }
        if (tie) body.reset();
        breakAt = longer->breakAt;
        end = longer->end;
      }
      if (!body) continue;
      EditList edits;
      for (std::size_t j = 0; j < 3; ++j) {
        if (line[static_cast<std::size_t>(at) + j] != prefix[j])
          edits.substitute(at + static_cast<std::int64_t>(j), prefix[j]);
      }
      if (layout.insertUnderscore) {
        edits.insert(sep, u'_');
      } else {
        if (read != u'_') edits.substitute(sep, u'_');
        for (std::int64_t i = sep + 1; i < layout.body; ++i) edits.remove(i);
      }
      edits.write(cells, body->text);
      if (breakAt >= 0) edits.remove(breakAt);
      if (extraGlyph >= 0) edits.remove(extraGlyph);
      return Repair{at, end, std::move(edits).take()};
    }
  }
  return std::nullopt;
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

// The response of HTTP Digest authentication: a quoted hash in hex, 32 digits (MD5) or 64
// (SHA-256, SHA-512-256). A space the reading put inside it goes, and a letter read for a digit
// becomes the one hex digit it looks like, when the quoted value then has exactly such a length.
std::optional<Repair> digestResponse(std::u16string_view line, std::int64_t at) {
  constexpr std::u16string_view kName = u"response";
  if (!wordAt(line, at, kName)) return std::nullopt;
  const auto length = static_cast<std::int64_t>(line.size());
  std::int64_t pos = at + static_cast<std::int64_t>(kName.size());
  const auto skipSpaces = [&] {
    while (pos < length && line[static_cast<std::size_t>(pos)] == u' ') ++pos;
  };
  skipSpaces();
  if (pos >= length || line[static_cast<std::size_t>(pos)] != u'=') return std::nullopt;
  ++pos;
  skipSpaces();
  if (pos >= length || line[static_cast<std::size_t>(pos)] != u'"') return std::nullopt;
  const std::int64_t open = ++pos;
  const std::int64_t close =
      static_cast<std::int64_t>(line.find(u'"', static_cast<std::size_t>(open)));
  if (close < 0) return std::nullopt;
  const std::u16string_view value =
      line.substr(static_cast<std::size_t>(open), static_cast<std::size_t>(close - open));
  // Hex digits in one case: the value's own letters tell which.
  const bool upper = std::ranges::any_of(value, [](char16_t c) { return c >= u'A' && c <= u'F'; });
  const auto isHex = [upper](char16_t c) {
    return (c >= u'0' && c <= u'9') || (upper ? c >= u'A' && c <= u'F' : c >= u'a' && c <= u'f');
  };
  EditList edits;
  int digits = 0, spaces = 0;
  for (std::int64_t i = open; i < close; ++i) {
    const char16_t c = line[static_cast<std::size_t>(i)];
    if (isHex(c)) {
      ++digits;
      continue;
    }
    if (c == u' ') {
      if (i == open || i + 1 == close || ++spaces > 2) return std::nullopt;
      edits.remove(i);
      continue;
    }
    char16_t digit = 0;
    for (char16_t other : lookAlikes(c)) {
      if (!isHex(other)) continue;
      if (digit != 0) return std::nullopt;  // two readings: no check to choose
      digit = other;
    }
    if (digit == 0) return std::nullopt;
    edits.substitute(i, digit);
    ++digits;
  }
  if (digits != 32 && digits != 64) return std::nullopt;
  std::vector<TextEdit> list = std::move(edits).take();
  if (list.empty()) return std::nullopt;
  return Repair{open, close, std::move(list)};
}

// The digit a letter or sign stands for in a run of digits; -1 when it stands for none.
int digitOf(char16_t c) {
  if (isDigit(c)) return c - u'0';
  switch (c) {
    case u'O':
    case u'o':
    case u'Q':
    case u'D':
      return 0;
    case u'I':
    case u'l':
    case u'|':
    case u'i':
    case u'!':
      return 1;
    case u'Z':
    case u'z':
      return 2;
    case u'S':
    case u's':
    case u'$':
      return 5;
    case u'b':
    case u'G':
      return 6;
    case u'B':
      return 8;
    case u'g':
    case u'q':
      return 9;
    default:
      return -1;
  }
}

struct Group {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// Card numbers in the usual groupings: 13 to 19 digits written together, groups of four with a
// shorter last group, or the 4-6-5 and 4-6-4 groupings.
bool cardGrouping(const std::vector<std::size_t>& sizes) {
  std::size_t digits = 0;
  for (std::size_t size : sizes) digits += size;
  if (digits < 13 || digits > 19) return false;
  if (sizes.size() == 1) return true;
  if (sizes == std::vector<std::size_t>{4, 6, 5} || sizes == std::vector<std::size_t>{4, 6, 4})
    return true;
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    if (sizes[i] != 4) return false;
  }
  return sizes.back() >= 1 && sizes.back() <= 4;
}

// Card, resident and business numbers with a letter read for a digit (O for 0, l for 1, S for 5):
// the letters become digits when the number's check then holds.
std::vector<Repair> numbers(std::u16string_view line) {
  std::vector<Repair> out;
  const auto length = static_cast<std::int64_t>(line.size());
  std::int64_t pos = 0;
  while (pos < length) {
    // A run of groups of digit-like characters, separated by one space or hyphen (or a hyphen
    // with a space on either side).
    if (digitOf(line[static_cast<std::size_t>(pos)]) < 0 || !boundaryBefore(line, pos)) {
      ++pos;
      continue;
    }
    std::vector<Group> groups;
    std::vector<std::u16string> separators;
    std::int64_t at = pos;
    while (true) {
      Group group{at, at};
      while (group.end < length && digitOf(line[static_cast<std::size_t>(group.end)]) >= 0)
        ++group.end;
      groups.push_back(group);
      std::int64_t next = group.end;
      std::u16string separator;
      while (next < length && separator.size() < 3 &&
             (line[static_cast<std::size_t>(next)] == u' ' ||
              line[static_cast<std::size_t>(next)] == u'-')) {
        separator.push_back(line[static_cast<std::size_t>(next++)]);
      }
      const bool oneSeparator = separator == u" " || separator == u"-" || separator == u" -" ||
                                separator == u"- " || separator == u" - ";
      if (!oneSeparator || next >= length || digitOf(line[static_cast<std::size_t>(next)]) < 0)
        break;
      separators.push_back(separator);
      at = next;
    }
    // Every stretch of whole groups that stands alone as a word.
    std::optional<Repair> found;
    for (std::size_t first = 0; first < groups.size(); ++first) {
      for (std::size_t last = first; last < groups.size(); ++last) {
        const std::int64_t begin = groups[first].begin;
        const std::int64_t end = groups[last].end;
        if (!boundaryBefore(line, begin) ||
            (end < length && isAsciiAlnum(line[static_cast<std::size_t>(end)])))
          continue;
        std::u16string mapped;
        std::vector<std::size_t> sizes;
        std::vector<std::u16string> seps;
        int letters = 0;
        int digits = 0;
        for (std::size_t g = first; g <= last; ++g) {
          if (g > first) {
            mapped += separators[g - 1];
            seps.push_back(separators[g - 1]);
          }
          for (std::int64_t i = groups[g].begin; i < groups[g].end; ++i) {
            const char16_t c = line[static_cast<std::size_t>(i)];
            mapped.push_back(static_cast<char16_t>(u'0' + digitOf(c)));
            (isDigit(c) ? digits : letters) += 1;
          }
          sizes.push_back(static_cast<std::size_t>(groups[g].end - groups[g].begin));
        }
        if (letters == 0 || letters > 3 || letters * 3 > digits) continue;
        const bool plainSeparators = std::ranges::all_of(
            seps, [&](const std::u16string& s) { return s.size() == 1 && s == seps.front(); });
        const bool card = plainSeparators && cardGrouping(sizes) && luhn(mapped);
        const bool resident = sizes == std::vector<std::size_t>{6, 7} &&
                              seps.front().find(u'-') != std::u16string::npos &&
                              mapped[mapped.size() - 7] >= u'1' &&
                              mapped[mapped.size() - 7] <= u'8' && residentNumberCheckHolds(mapped);
        const bool business = sizes == std::vector<std::size_t>{3, 2, 5} && seps[0] == u"-" &&
                              seps[1] == u"-" && businessNumberCheckHolds(mapped);
        if (!card && !resident && !business) continue;
        if (found && end - begin <= found->end - found->begin) continue;
        EditList edits;
        for (std::int64_t i = begin; i < end; ++i) {
          const char16_t c = line[static_cast<std::size_t>(i)];
          if (!isDigit(c) && digitOf(c) >= 0)
            edits.substitute(i, static_cast<char16_t>(u'0' + digitOf(c)));
        }
        found = Repair{begin, end, std::move(edits).take()};
      }
    }
    if (found) out.push_back(std::move(*found));
    pos = groups.back().end + 1;
  }
  return out;
}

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

}  // namespace

std::vector<TextEdit> repairTokens(std::u16string_view line, std::span<const float> sureness) {
  std::vector<Repair> repairs = numbers(line);
  std::size_t lineBudget = kMaxTriesPerLine;
  const auto length = static_cast<std::int64_t>(line.size());
  for (std::int64_t at = 0; at < length; ++at) {
    std::optional<Repair> repair = checksumToken(line, sureness, at, lineBudget);
    if (!repair) repair = webToken(line, sureness, at);
    if (!repair) repair = awsKeyId(line, at);
    if (!repair) repair = spacedFixedKey(line, at);
    if (!repair) repair = dashedKey(line, at);
    if (!repair) repair = digestResponse(line, at);
    if (!repair) repair = basicCredential(line, sureness, at);
    if (!repair) continue;
    at = repair->end - 1;
    repairs.push_back(std::move(*repair));
  }
  // The first repair of a stretch of the line wins, as with the detectors' hits.
  std::vector<TextEdit> edits;
  std::vector<std::pair<std::int64_t, std::int64_t>> taken;
  for (Repair& repair : repairs) {
    const bool overlaps = std::ranges::any_of(taken, [&](const auto& span) {
      return repair.begin < span.second && span.first < repair.end;
    });
    if (overlaps) continue;
    taken.emplace_back(repair.begin, repair.end);
    for (TextEdit& edit : repair.edits) edits.push_back(std::move(edit));
  }
  std::ranges::stable_sort(edits, {}, &TextEdit::location);
  return edits;
}

std::u16string applyEdits(std::u16string_view line, std::span<const TextEdit> edits) {
  std::u16string out;
  std::int64_t copied = 0;
  for (const TextEdit& edit : edits) {
    if (edit.location < copied) continue;
    out.append(line.substr(static_cast<std::size_t>(copied),
                           static_cast<std::size_t>(edit.location - copied)));
    out += edit.replacement;
    copied = edit.location + edit.length;
  }
  out.append(line.substr(std::min(line.size(), static_cast<std::size_t>(copied))));
  return out;
}

}  // namespace otter::detect
