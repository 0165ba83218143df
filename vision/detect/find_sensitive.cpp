// Runs the detector sets over one line in priority order; the first hit on a piece of text
// wins and later overlapping hits are dropped whole.
#include <algorithm>
#include <limits>

#include "vision/detect/recall_rules.h"
#include "vision/detect/sensitive.h"

namespace otter::detect {
namespace {

class Accepted {
 public:
  void offer(const std::string& kind, std::int64_t location, std::int64_t length) {
    if (length <= 0) return;
    const std::int64_t end = location + length;
    for (const Match& hit : hits_) {
      if (location < hit.range.location + hit.range.length && hit.range.location < end) return;
    }
    hits_.push_back({kind, {location, length}});
  }
  std::vector<Match> take() && {
    std::stable_sort(hits_.begin(), hits_.end(), [](const Match& a, const Match& b) {
      return a.range.location < b.range.location;
    });
    return std::move(hits_);
  }

 private:
  std::vector<Match> hits_;
};

}  // namespace

std::vector<Match> findSensitive(const Tables& tables, std::u16string_view text) {
  // Offsets are 32-bit inside the regular-expression engine.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    text = text.substr(0, static_cast<std::size_t>(std::numeric_limits<int32_t>::max()));
  }
  if (text.empty()) return {};

  const auto cut = [text](std::int64_t location, std::int64_t length) {
    return text.substr(static_cast<std::size_t>(location), static_cast<std::size_t>(length));
  };

  Accepted accepted;
  for (const Pattern& row : tables.patterns) {
    for (const RowMatch& match : matchRow(row, text)) {
      const Range reported = match.group1.location >= 0 ? match.group1 : match.whole;
      if (row.validate != nullptr && !row.validate(cut(reported.location, reported.length))) {
        continue;
      }
      accepted.offer(row.kind, reported.location, reported.length);
    }
  }

  // Secrets whose name or prefix the recogniser mangled, after every row that reads them whole.
  static const std::string kSecret = "secret";
  for (const Range& range : assignedSecrets(text)) {
    accepted.offer(kSecret, range.location, range.length);
  }
  for (const Range& range : nearPrefixSecrets(text)) {
    accepted.offer(kSecret, range.location, range.length);
  }
  for (const Range& range : cutShortSecrets(text)) {
    accepted.offer(kSecret, range.location, range.length);
  }

  static const std::string kUrl = "url";
  static const std::string kEmail = "email";
  static const std::string kPhone = "phone";
  static const std::string kKeyword = "keyword";
  for (const DataDetectorResult& result : tables.detector.matches(text)) {
    if (result.location < 0 || result.length <= 0 ||
        static_cast<std::size_t>(result.location + result.length) > text.size()) {
      continue;
    }
    switch (result.type) {
      case DataDetectorResult::Type::link:
        accepted.offer(result.urlScheme == "mailto" ? kEmail : kUrl, result.location,
                       result.length);
        break;
      case DataDetectorResult::Type::phoneNumber: {
        const std::size_t digits = countNumeric(cut(result.location, result.length));
        if (digits >= 7 && digits <= 13) accepted.offer(kPhone, result.location, result.length);
        break;
      }
    }
  }

  for (const auto& keyword : tables.keywordPatterns) {
    for (const RowMatch& match : matchAll(*keyword, text)) {
      accepted.offer(kKeyword, match.whole.location, match.whole.length);
    }
  }
  return std::move(accepted).take();
}

}  // namespace otter::detect
