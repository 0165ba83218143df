// Whether a key press is a keyboard shortcut, and its labels: the held modifier symbols in a
// fixed order, then the key's label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/input_monitor.h"

namespace otter::recorder {

// The label of the key at a keyboard place (see platform::KeyPress::position); nothing for places
// without one.
std::optional<std::string> keyName(std::uint16_t position);

// Nothing unless Control, Alt (⌥) or Super (⌘) is held. The key's label is its place's name, or
// else what the key types without modifiers in upper case (full case mapping: ß gives SS); a key
// with neither is no shortcut. The result: "⌃", "⌥", "⇧", "⌘" for the modifiers held, in this
// order, then the key's label.
std::optional<std::vector<std::string>> shortcutKeys(const platform::KeyPress& press);

}  // namespace otter::recorder
