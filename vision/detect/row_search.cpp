// Left-to-right, non-overlapping matching of one expression over a line. The engine's own
// search retries every start position and, for the e-mail and credential rows, rescans a whole
// run of characters at each of them; the shortcuts below try only the starts that can differ.
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "vision/detect/sensitive.h"

namespace otter::detect {
namespace {

struct UTextClose {
  void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextClose>;

class Matcher {
 public:
  Matcher(const icu::RegexPattern& pattern, UText* text, std::int64_t length) : length_(length) {
    UErrorCode status = U_ZERO_ERROR;
    matcher_.reset(pattern.matcher(status));
    if (U_FAILURE(status)) matcher_.reset();
    if (matcher_) matcher_->reset(text);
  }

  bool valid() const { return matcher_ != nullptr; }

  // Next match of the plain search.
  bool find(RowMatch& out) { return matcher_->find(status_) && U_SUCCESS(status_) && read(out); }

  // A match that starts exactly at `at`, seeing the text around it as the plain search does.
  bool matchAt(std::int64_t at, RowMatch& out) {
    matcher_->region(at, length_, status_);
    matcher_->useTransparentBounds(true);
    matcher_->useAnchoringBounds(false);
    return U_SUCCESS(status_) && matcher_->lookingAt(status_) && U_SUCCESS(status_) && read(out);
  }

  // Next match of the plain search from `from` on.
  bool findFrom(std::int64_t from, RowMatch& out) {
    return matcher_->find(from, status_) && U_SUCCESS(status_) && read(out);
  }

 private:
  bool read(RowMatch& out) {
    const std::int64_t start = matcher_->start64(status_);
    const std::int64_t end = matcher_->end64(status_);
    out = RowMatch{{start, end - start}, {-1, 0}};
    if (matcher_->groupCount() >= 1) {
      const std::int64_t groupStart = matcher_->start64(1, status_);
      if (groupStart >= 0) {
        out.group1 = {groupStart, matcher_->end64(1, status_) - groupStart};
      }
    }
    return U_SUCCESS(status_);
  }

  std::unique_ptr<icu::RegexMatcher> matcher_;
  std::int64_t length_;
  UErrorCode status_ = U_ZERO_ERROR;
};

bool isLocalPartChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-';
}

// "[A-Za-z0-9._%+-]+@...": from any start inside the run of local-part characters before an
// "@", the run is consumed up to that "@" and the rest is matched from the same place, so every
// start in the run succeeds or fails alike, and a start elsewhere cannot reach an "@".
void localPartBeforeAt(Matcher& matcher, std::u16string_view text, std::vector<RowMatch>& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = text.find(u'@', pos);
    if (at == std::u16string_view::npos) return;
    std::size_t start = at;
    while (start > pos && isLocalPartChar(text[start - 1])) --start;
    RowMatch match;
    if (start < at && matcher.matchAt(static_cast<std::int64_t>(start), match) &&
        match.whole.length > 0) {
      out.push_back(match);
      pos = static_cast<std::size_t>(match.whole.location + match.whole.length);
    } else {
      pos = at + 1;
    }
  }
}

// A match starts inside a run of run characters and runs to its end, where the tail has to
// hold; the tail does not depend on where in the run the match started. When the tail fails at
// the end of a run, no start in it can match; when it holds, the first start in the run that
// the row accepts at all gives the match, and starts it rejects fail within a few characters.
void runThenTail(Matcher& matcher, Matcher& runs, Matcher& tail, std::u16string_view text,
                 std::vector<RowMatch>& out) {
  std::int64_t pos = 0;
  const auto length = static_cast<std::int64_t>(text.size());
  RowMatch run;
  while (pos < length && runs.findFrom(pos, run)) {
    const std::int64_t runStart = run.whole.location;
    const std::int64_t runEnd = runStart + run.whole.length;
    RowMatch ignored;
    pos = std::max(runEnd, runStart + 1);
    if (runEnd >= length || !tail.matchAt(runEnd, ignored)) continue;
    for (std::int64_t start = runStart; start < runEnd;) {
      RowMatch match;
      if (matcher.matchAt(start, match) && match.whole.length > 0) {
        out.push_back(match);
        pos = match.whole.location + match.whole.length;
        break;
      }
      std::size_t next = static_cast<std::size_t>(start);
      U16_FWD_1(text.data(), next, text.size());
      start = static_cast<std::int64_t>(next);
    }
  }
}

}  // namespace

namespace {

struct Line {
  std::u16string_view text;
  UTextPtr utext;
};

// The line as the engine reads it; empty when there is nothing to search.
std::optional<Line> openLine(std::u16string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    text = text.substr(0, static_cast<std::size_t>(std::numeric_limits<int32_t>::max()));
  }
  if (text.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UTextPtr utext(
      utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) return std::nullopt;
  return Line{text, std::move(utext)};
}

}  // namespace

std::vector<RowMatch> matchAll(const icu::RegexPattern& regex, std::u16string_view text) {
  std::vector<RowMatch> out;
  const std::optional<Line> line = openLine(text);
  if (!line) return out;
  Matcher matcher(regex, line->utext.get(), static_cast<std::int64_t>(line->text.size()));
  RowMatch match;
  while (matcher.valid() && matcher.find(match)) out.push_back(match);
  return out;
}

std::vector<RowMatch> matchRow(const Pattern& row, std::u16string_view text) {
  if (row.search == Search::plain) return matchAll(*row.regex, text);
  std::vector<RowMatch> out;
  const std::optional<Line> line = openLine(text);
  if (!line) return out;
  const auto length = static_cast<std::int64_t>(line->text.size());
  Matcher matcher(*row.regex, line->utext.get(), length);
  if (!matcher.valid()) return out;
  switch (row.search) {
    case Search::plain:
      break;
    case Search::localPartBeforeAt:
      localPartBeforeAt(matcher, line->text, out);
      break;
    case Search::runThenTail: {
      if (!row.run || !row.tail) return matchAll(*row.regex, text);
      Matcher runs(*row.run, line->utext.get(), length);
      Matcher tail(*row.tail, line->utext.get(), length);
      if (runs.valid() && tail.valid()) runThenTail(matcher, runs, tail, line->text, out);
      break;
    }
  }
  return out;
}

}  // namespace otter::detect
