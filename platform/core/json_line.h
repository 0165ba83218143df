// One JSON object as one line of the output channel.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace otter::platform {

// The compact text of `object` with its line feed; nothing when the object holds a number JSON
// cannot carry (not finite) or text that is not valid UTF-8.
std::optional<std::string> jsonLine(const nlohmann::json& object);

}  // namespace otter::platform
