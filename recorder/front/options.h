// The recorder's option record and its command-line parser.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/core/rect.h"

namespace otter::recorder {

using platform::Rect;

struct Options {
  std::uint32_t displayID = 0;  // the main display unless given
  std::optional<std::uint32_t> windowID;
  // An area in global display coordinates (points).
  std::optional<Rect> rect;
  std::string outDir;
  std::int64_t fps = 60;
  bool systemAudio = false;
  bool mic = false;
  std::optional<std::string> micDevice;
  std::optional<std::string> camera;  // a camera id, or "default"
  std::int32_t excludePid = 0;        // 0: no process left out
  bool live = false;
  bool noFile = false;
  bool armed = false;
  bool monitor = false;

  bool operator==(const Options&) const = default;

  // The defaults, with `mainDisplayID` as the display.
  static Options withMainDisplay(std::uint32_t mainDisplayID);
};

// Parses the process arguments after the program name: the command word (when the first
// argument does not begin with "--") and the options. `mainDisplayID` is asked once, for the
// default display. Returns the options or the message of the first error.
std::variant<Options, std::string> parseOptions(
    std::span<const std::string> args, const std::function<std::uint32_t()>& mainDisplayID);

}  // namespace otter::recorder
