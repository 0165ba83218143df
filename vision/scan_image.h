// The "scan-image" command.
#pragma once

#include "vision/analysis.h"
#include "vision/options.h"

namespace otter::vision {

// Decodes options.path, analyses it and writes one "frame" event.
void scanImage(const ScanContext& context, const Options& options);

}  // namespace otter::vision
