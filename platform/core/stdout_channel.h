// The one channel to the parent: whole lines on standard output.
#pragma once

#include <string_view>

namespace otter::platform {

// Writes `line` (which should end in a line feed) to standard output with as few write calls as
// the kernel allows, retrying on interruption. Returns false when the parent's end is gone.
bool writeStdoutLine(std::string_view line);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace otter::platform
