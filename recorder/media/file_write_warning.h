// The warning a recording gives the moment one of its files can no longer be written (a full
// disk, say), so the parent can tell the user at once; what was written before stays playable.
#pragma once

#include <filesystem>
#include <string>

#include "recorder/front/event_channel.h"

namespace otter::recorder {

inline constexpr const char* kFileWriteFailed = "파일을 쓸 수 없습니다: ";

// "파일을 쓸 수 없습니다: video.mp4 (No space left on device)"
inline Event fileWriteWarning(const std::string& path, const std::string& reason) {
  return Event{{"event", "warning"},
               {"message", kFileWriteFailed + std::filesystem::path(path).filename().string() +
                               " (" + reason + ")"}};
}

}  // namespace otter::recorder
