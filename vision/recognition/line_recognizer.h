// The text recogniser of otterlens on top of a line engine: lines are found and cleaned up here,
// then each line is read on its own, by one engine instance per worker thread, and what the
// engine read is repaired where monospaced text shows it wrong.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/text/text_engine.h"
#include "vision/recognition/line_read_cache.h"
#include "vision/recognition/text_recognizer.h"

namespace otter::recognition {

// A recogniser remembers what the engine read of each line for as long as it lives, so a line
// seen before in any picture is not read again (line_read_cache.h). A 1080p screen's lines take
// one to three megabytes; this holds a few dozen different screens.
inline constexpr std::size_t kLineReadCacheBytes = std::size_t{64} << 20;

class LineRecognizer : public TextRecognizer {
 public:
  // How the remembered reads have served so far.
  virtual LineReadCacheStats lineReadCacheStats() const = 0;
};

// Starts loading the engine for the usual request at once, so that it goes on while the caller
// decodes the picture.
std::unique_ptr<LineRecognizer> makeLineRecognizer(std::unique_ptr<platform::LineEngines> engines,
                                                   std::size_t cacheBytes = kLineReadCacheBytes);

}  // namespace otter::recognition
