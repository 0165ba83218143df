// The command words of the recorder and the decision the entry acts on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "recorder/front/options.h"

namespace otter::recorder {

enum class Command { kListDevices, kWindowStack, kListWindows, kRecord };

// The command a word names, compared exactly; nothing for any other word.
std::optional<Command> commandNamed(std::string_view word);

struct Invocation {
  Command command;
  Options options;
};

// What the entry does with the process arguments after the program name: the command and its
// options, or the message of the error that ends the process with status 1. Options are
// parsed first, so an option error wins over an unknown command.
std::variant<Invocation, std::string> resolveInvocation(
    std::span<const std::string> args, const std::function<std::uint32_t()>& mainDisplayID);

}  // namespace otter::recorder
