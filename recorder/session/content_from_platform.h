// The screen's content as the window system reports it, in the terms the capture target reads.
#pragma once

#include "platform/screen/shareable_content.h"
#include "recorder/session/capture_target.h"
#include "recorder/session/window_crop.h"

namespace otter::recorder {

ShareableContent contentFromPlatform(const platform::ShareableContent& content);

// Reads window bounds from `source`, which must outlive the provider.
WindowBoundsProvider windowBoundsFrom(const platform::ShareableContentSource& source);

}  // namespace otter::recorder
