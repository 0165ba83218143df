// Text recognition of a picture: lines of text with confidence and boxes for any part of a line.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/pixel_buffer.h"

namespace otter::recognition {

// Normalised to the picture (0..1 on both axes), origin at the bottom-left corner.
struct NormalizedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

NormalizedRect unionOf(const NormalizedRect& a, const NormalizedRect& b);

// The best reading of one line.
struct RecognizedText {
  // One recognised symbol: [begin, end) in UTF-16 code units of `string`.
  struct Symbol {
    int begin = 0;
    int end = 0;
    NormalizedRect box;
    float confidence = 1;  // 0..1, how sure the recogniser is of this symbol
  };

  std::u16string string;
  float confidence = 0;  // 0..1
  std::vector<Symbol> symbols;

  // Union of the boxes of the symbols that share a code unit with [begin, end);
  // nothing when no symbol does.
  std::optional<NormalizedRect> boundingBox(long long begin, long long end) const;
};

struct TextObservation {
  NormalizedRect boundingBox;         // the whole line
  std::optional<RecognizedText> top;  // absent when the line has no candidate
};

enum class RecognitionLevel { fast, accurate };

struct RecognitionRequest {
  RecognitionLevel level = RecognitionLevel::accurate;
  std::vector<std::string> languages{"ko-KR", "en-US"};
  bool usesLanguageCorrection = false;
};

class RecognitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // Observations in reading order. Throws RecognitionError with a readable description.
  virtual std::vector<TextObservation> perform(const platform::PixelView& picture,
                                               const RecognitionRequest& request) = 0;
};

}  // namespace otter::recognition
