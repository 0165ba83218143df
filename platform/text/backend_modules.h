// The back ends that otterlens loads when it first needs them, from modules next to the program:
// the recogniser (Tesseract, which brings the OpenMP runtime) and the video reader (FFmpeg, which
// brings well over a hundred libraries). The program itself starts in a few milliseconds, sets
// the OpenMP thread limit before the runtime reads it, and a picture scan never loads FFmpeg.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/codec/video_reader.h"
#include "platform/text/text_recognizer.h"

namespace otter::platform {

class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// OpenMP sizes its thread pool from OMP_THREAD_LIMIT once, when the runtime is loaded, and on a
// small machine its default is several times slower for the recogniser. Sets the variable to 1
// unless the parent set it; call before loading the recogniser.
void limitOpenMpThreads();

// Loads the recogniser module; throws ModuleError when it cannot.
std::unique_ptr<TextRecognizer> loadTextRecognizer();

// openVideoAsset of the video reader module, loaded on the first call; throws ModuleError when
// the module cannot be loaded.
std::unique_ptr<VideoAsset> loadVideoAsset(const std::string& path);

}  // namespace otter::platform
