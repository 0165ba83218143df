// How the X back end reads buttons and keys: mouse buttons from X button numbers and the keysyms
// of modifier keys.
#pragma once

#include <cstdint>
#include <optional>

namespace otter::platform {

// The mouse button (0 left, 1 right, 2 middle, 3 and up the others) of X button `button`; nothing
// for the wheel's buttons 4 to 7.
std::optional<int> mouseButtonOfXButton(std::uint32_t button);

// Whether `keysym` belongs to a modifier key (shift, control, alt, meta, super, hyper, the level
// and group shifts and locks, caps lock, num lock), as Xlib's IsModifierKey tells.
bool isModifierKeysym(std::uint32_t keysym);

}  // namespace otter::platform
