// The text recogniser of otterlens on top of a line engine: lines are found and cleaned up here,
// then each line is read on its own, by one engine instance per worker thread, and what the
// engine read is repaired where monospaced text shows it wrong.
#pragma once

#include <memory>

#include "platform/text/text_engine.h"
#include "vision/recognition/text_recognizer.h"

namespace otter::recognition {

// Starts loading the engine for the usual request at once, so that it goes on while the caller
// decodes the picture.
std::unique_ptr<TextRecognizer> makeLineRecognizer(std::unique_ptr<platform::LineEngines> engines);

}  // namespace otter::recognition
