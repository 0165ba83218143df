// One JSON object as one line of the output channel, and the pieces both programs' events share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace otter::platform {

// The compact text of `object` with its line feed; nothing when the object holds a number JSON
// cannot carry (not finite) or text that is not valid UTF-8.
std::optional<std::string> jsonLine(const nlohmann::json& object);

// Writes `object` as one line on standard output; nothing when it has no line (see jsonLine).
void writeJsonLine(const nlohmann::json& object);

// {"event":"error","message":message}: the last line of a run that fails.
nlohmann::json errorEvent(std::string_view message);

// A size or time as a JSON number: whole values are written without a fraction (1920, not
// 1920.0); anything else as it is.
nlohmann::json jsonNumber(double value);

}  // namespace otter::platform
