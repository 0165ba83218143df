// Which keymap key presses read from input devices are read with.
#pragma once

#include "platform/input/xkb_keys.h"

namespace otter::platform {

// The keymap the XKB_DEFAULT_* variables name when any is set; else the one the Wayland
// compositor gives its clients; else xkbcommon's default. Nothing when none can be compiled.
XkbKeymapPtr chooseKeymap(xkb_context* context);

}  // namespace otter::platform
