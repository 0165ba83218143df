#include "platform/core/json_line.h"

#include <cmath>
#include <cstdint>

#include "platform/core/stdout_channel.h"

namespace otter::platform {

namespace {

bool allNumbersFinite(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (const auto& item : value)
        if (!allNumbersFinite(item)) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> jsonLine(const nlohmann::json& object) {
  // nlohmann writes non-finite numbers as null; the parent would read a wrong value.
  if (!allNumbersFinite(object)) return std::nullopt;
  std::string line;
  try {
    line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // keys or strings that are not UTF-8
  }
  if (!isValidUtf8(line)) return std::nullopt;
  line.push_back('\n');
  return line;
}

void writeJsonLine(const nlohmann::json& object) {
  // A gone parent makes the write fail; there is nobody left to tell.
  if (const auto line = jsonLine(object)) writeStdoutLine(*line);
}

nlohmann::json errorEvent(std::string_view message) {
  return {{"event", "error"}, {"message", std::string(message)}};
}

nlohmann::json jsonNumber(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

}  // namespace otter::platform
