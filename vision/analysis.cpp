#include "vision/analysis.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <unicode/unistr.h>

#include "vision/detect/token_repair.h"
#include "vision/digit_group_gaps.h"

namespace otter::vision {

namespace {

bool isHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// True when [location, location + length) lies inside the text and cuts no surrogate pair.
bool onCharacterBoundaries(std::u16string_view text, std::int64_t location, std::int64_t length) {
  const auto size = static_cast<std::int64_t>(text.size());
  if (location < 0 || length < 0 || location > size || length > size - location) return false;
  const auto splitsPair = [&](std::int64_t at) {
    return at > 0 && at < size && isHighSurrogate(text[at - 1]) && isLowSurrogate(text[at]);
  };
  return !splitsPair(location) && !splitsPair(location + length);
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

// The recogniser's reading with the repairs that the formats' own checks settle. Each symbol
// keeps its box; symbols of removed characters go, and later offsets move with the edits.
recognition::RecognizedText repaired(recognition::RecognizedText candidate) {
  const std::u16string& text = candidate.string;
  std::vector<float> sureness(text.size(), 0.5f);
  for (const auto& symbol : candidate.symbols) {
    for (int i = std::max(symbol.begin, 0);
         i < symbol.end && static_cast<std::size_t>(i) < text.size(); ++i)
      sureness[static_cast<std::size_t>(i)] = symbol.confidence;
  }
  const std::vector<detect::TextEdit> edits = detect::repairTokens(text, sureness);
  if (edits.empty()) return candidate;
  recognition::RecognizedText out;
  out.confidence = candidate.confidence;
  out.string = detect::applyEdits(text, edits);
  for (auto symbol : candidate.symbols) {
    // Where the symbol's first code unit went: moved by the edits before it, or gone with a
    // removed character.
    std::int64_t shift = 0;
    bool removed = false;
    for (const detect::TextEdit& edit : edits) {
      const std::int64_t kept =
          std::min<std::int64_t>(edit.length, static_cast<std::int64_t>(edit.replacement.size()));
      if (symbol.begin >= edit.location + edit.length) {
        shift += static_cast<std::int64_t>(edit.replacement.size()) - edit.length;
      } else if (symbol.begin >= edit.location + kept) {
        removed = true;
      }
    }
    if (removed) continue;
    symbol.begin += static_cast<int>(shift);
    symbol.end += static_cast<int>(shift);
    out.symbols.push_back(symbol);
  }
  return out;
}

}  // namespace

std::unique_ptr<icu::RegexPattern> buildWordRegex() {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString(u"\\S+"), 0, parseError, status));
  if (U_FAILURE(status) || !pattern) throw std::runtime_error("word pattern does not compile");
  return pattern;
}

Box box(const recognition::NormalizedRect& rect) {
  return {roundToBoxPrecision(rect.x), roundToBoxPrecision(1 - (rect.y + rect.height)),
          roundToBoxPrecision(rect.width), roundToBoxPrecision(rect.height)};
}

std::vector<WordEntry> wordBoxes(const recognition::RecognizedText& candidate,
                                 const icu::RegexPattern& wordRegex) {
  std::vector<WordEntry> words;
  const std::u16string& text = candidate.string;
  const icu::UnicodeString line(false, text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(wordRegex.matcher(line, status));
  if (U_FAILURE(status) || !matcher) return words;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const std::int64_t start = matcher->start(status);
    const std::int64_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    if (!onCharacterBoundaries(text, start, end - start)) continue;
    const auto rect = candidate.boundingBox(start, end);
    if (!rect) continue;  // a word has no fallback box
    words.push_back({start, end, box(*rect)});
  }
  return words;
}

Analysis analyze(const ScanContext& context, const platform::PixelView& picture,
                 const Options& options) {
  recognition::RecognitionRequest request;
  request.level =
      options.fast ? recognition::RecognitionLevel::fast : recognition::RecognitionLevel::accurate;
  request.languages = {"ko-KR", "en-US"};
  request.usesLanguageCorrection = false;

  std::vector<recognition::TextObservation> observations;
  try {
    observations = context.recognizer.perform(picture, request);
  } catch (const recognition::RecognitionError& error) {
    context.events.fail(std::string("vision: ") + error.what());
  }

  Analysis analysis;
  for (auto& observation : observations) {
    if (!observation.top) continue;
    const recognition::RecognizedText candidate =
        withDigitGroupGaps(repaired(std::move(*observation.top)));
    const std::u16string& text = candidate.string;
    if (!options.sensitiveOnly) {
      LineEntry line{toUtf8(text), candidate.confidence, box(observation.boundingBox), {}};
      if (options.words) line.words = wordBoxes(candidate, context.wordRegex);
      analysis.lines.push_back(std::move(line));
    }
    for (const auto& hit : detect::findSensitive(context.tables, text)) {
      const auto [location, length] = hit.range;
      if (!onCharacterBoundaries(text, location, length)) continue;
      const auto rect = candidate.boundingBox(location, location + length);
      analysis.sensitive.push_back({hit.kind,
                                    toUtf8(std::u16string_view(text).substr(location, length)),
                                    box(rect.value_or(observation.boundingBox))});
    }
  }
  return analysis;
}

Event toJson(const Box& b) {
  return Event::array({b.x, b.y, b.width, b.height});
}

Event linesJson(const std::vector<LineEntry>& lines) {
  Event out = Event::array();
  for (const auto& line : lines) {
    Event entry{{"text", line.text},
                {"confidence", static_cast<double>(line.confidence)},
                {"box", toJson(line.box)}};
    if (line.words) {
      Event words = Event::array();
      for (const auto& word : *line.words)
        words.push_back({{"start", word.start}, {"end", word.end}, {"box", toJson(word.box)}});
      entry["words"] = std::move(words);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Event sensitiveJson(const std::vector<SensitiveEntry>& sensitive) {
  Event out = Event::array();
  for (const auto& entry : sensitive)
    out.push_back({{"kind", entry.kind}, {"text", entry.text}, {"box", toJson(entry.box)}});
  return out;
}

}  // namespace otter::vision
