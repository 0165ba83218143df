// Recognition of one picture: its lines of text and the sensitive text in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unicode/regex.h>

#include "platform/core/pixel_buffer.h"
#include "vision/detect/sensitive.h"
#include "vision/events.h"
#include "vision/options.h"
#include "vision/recognition/text_recognizer.h"

namespace otter::vision {

// [x, y, width, height], normalised, origin top-left, each rounded to 4 decimals.
struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Box&) const = default;
};

struct WordEntry {
  std::int64_t start = 0;  // UTF-16 code units into the line's text
  std::int64_t end = 0;
  Box box;
};

struct LineEntry {
  std::string text;  // UTF-8
  float confidence = 0;
  Box box;
  std::optional<std::vector<WordEntry>> words;  // only when words were asked for
};

struct SensitiveEntry {
  std::string kind;
  std::string text;  // UTF-8
  Box box;
};

struct Analysis {
  std::vector<LineEntry> lines;
  std::vector<SensitiveEntry> sensitive;
};

// Everything a scan needs besides the picture: built once per process.
struct ScanContext {
  recognition::TextRecognizer& recognizer;
  const detect::Tables& tables;
  const icu::RegexPattern& wordRegex;  // "\S+"
  EventSink& events;
};

// The word splitter: "\S+" with no flags. Throws std::runtime_error when ICU refuses it.
std::unique_ptr<icu::RegexPattern> buildWordRegex();

// Bottom-left normalised rectangle to a rounded top-left box. The recogniser keeps its boxes
// bottom-left and this flips them back: computing top-left boxes directly is exact where this is
// not, and so changes the fourth decimal wherever a coordinate lies exactly half-way (28/640 =
// 0.04375), which pictures whose height is a multiple of 32 hit often.
Box box(const recognition::NormalizedRect& rect);

std::vector<WordEntry> wordBoxes(const recognition::RecognizedText& candidate,
                                 const icu::RegexPattern& wordRegex);

// Recognises the picture and searches every line; a recogniser error ends the run through
// context.events.fail("vision: ...").
Analysis analyze(const ScanContext& context, const platform::PixelView& picture,
                 const Options& options);

Event toJson(const Box& box);
Event linesJson(const std::vector<LineEntry>& lines);
Event sensitiveJson(const std::vector<SensitiveEntry>& sensitive);

}  // namespace otter::vision
