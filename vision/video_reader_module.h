// The video reader is a module beside the program (otterlens_video.so), loaded by the first video
// scan: FFmpeg brings well over a hundred libraries, and loading them would add about 30 ms to
// every picture scan, which never needs them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/codec/video_reader.h"

namespace otter::vision {

class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// platform::openVideoAsset of the module, which is loaded on the first call and stays loaded;
// throws ModuleError when it cannot be loaded.
std::unique_ptr<platform::VideoAsset> openVideoAssetFromModule(const std::string& path);

}  // namespace otter::vision
