// Where a key sits on the keyboard, from its Linux input (evdev) code: the place numbers shortcut
// labels use, whatever the layout types there.
#pragma once

#include <cstdint>
#include <optional>

namespace otter::platform {

// The place of the key with evdev code `code` (an X key code less 8); nothing for a key without
// one.
std::optional<std::uint16_t> keyPlaceOfEvdevCode(std::uint32_t code);

}  // namespace otter::platform
