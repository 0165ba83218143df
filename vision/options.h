// The scan options and the command-line parser of the file commands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace otter::vision {

struct Options {
  std::string path;
  double interval = 0.5;         // seconds between video samples
  std::int64_t maxWidth = 1920;  // widest decoded video frame; 0 = no limit
  bool fast = false;
  bool sensitiveOnly = false;
  bool words = false;
};

// The options of the stream mode, which reads none from the command line.
Options streamOptions();

// Parses the arguments after the command word. Returns the options or the first error message.
std::variant<Options, std::string> parseOptions(std::span<const std::string> args);

// Value parsers, exposed for tests: nothing when the text is not acceptable.
bool parseInterval(const std::string& text, double& out);
bool parseMaxWidth(const std::string& text, std::int64_t& out);

}  // namespace otter::vision
