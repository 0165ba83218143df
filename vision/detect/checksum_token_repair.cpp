// GitHub classic and npm tokens: the closest reading whose last 6 characters are the CRC-32 of
// the 30 before them, with the prefix, the underscore, a break or an extra glyph put right.
#include "vision/detect/repair_stages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vision/detect/token_checks.h"

namespace otter::detect::repair {
namespace {

// Enumeration is bounded so that a line of look-alikes cannot take long; past the bound the
// candidate is left as read.
constexpr int kMaxChanges = 4;
constexpr std::size_t kMaxTries = 100000;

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

}  // namespace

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

}  // namespace otter::detect::repair
