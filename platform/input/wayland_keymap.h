// The keymap a Wayland compositor gives its clients' keyboards.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace otter::platform {

// The keymap (XKB text) of the first seat's keyboard of the compositor $WAYLAND_DISPLAY names;
// nothing without a compositor or a keyboard, or when the compositor has not answered within
// `limit`. Connects for the question only.
std::optional<std::string> compositorKeymap(
    std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace otter::platform
