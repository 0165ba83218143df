// A text recognition engine that reads one prepared line image at a time: what the engine saw,
// in the image's own pixels, with nothing taken out or repaired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace otter::platform {

// An 8-bit grey picture, rows tightly packed, top row first.
struct GrayView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// A rectangle of an image's pixels, origin at the image's top-left corner.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

struct EngineSymbol {
  std::u16string text;   // never empty
  PixelRect box;         // in the line image
  float confidence = 0;  // 0..100
};

// One line as the engine split the image (normally one, sometimes more).
struct EngineLine {
  std::u16string text;                // as the engine gives it, trailing white space included
  PixelRect box;                      // in the line image
  float confidence = 0;               // 0..100
  std::vector<EngineSymbol> symbols;  // in reading order, each with its box
};

struct EngineSettings {
  std::vector<std::string> languages;  // "ko-KR", "en-US", ...
  bool languageCorrection = false;
};

class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One engine instance: used by one thread at a time.
class LineEngine {
 public:
  virtual ~LineEngine() = default;
  // Reads a line image of dark text on white; nothing when the engine finds no text.
  virtual std::vector<EngineLine> read(const GrayView& line) = 0;
};

// The instances of one engine library, by settings.
class LineEngines {
 public:
  virtual ~LineEngines() = default;
  // Starts `count` instances for `settings` in the background, so that a later engines() call
  // with them finds them ready.
  virtual void preload(const EngineSettings& settings, std::size_t count) = 0;
  // At least `count` started instances for `settings`, the same ones on every call (they live as
  // long as this object). Throws EngineError when the engine cannot be started.
  virtual std::vector<LineEngine*> engines(const EngineSettings& settings, std::size_t count) = 0;
};

// Tesseract (LSTM, single-line page mode); "ko" reads with the kor model, "en" with eng.
std::unique_ptr<LineEngines> makeTesseractEngines();

}  // namespace otter::platform
