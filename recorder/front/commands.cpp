#include "recorder/front/commands.h"

namespace otter::recorder {

std::optional<Command> commandNamed(std::string_view word) {
  if (word == "list-devices") return Command::kListDevices;
  if (word == "window-stack") return Command::kWindowStack;
  if (word == "list-windows") return Command::kListWindows;
  if (word == "record") return Command::kRecord;
  return std::nullopt;
}

std::variant<Invocation, std::string> resolveInvocation(
    std::span<const std::string> args, const std::function<std::uint32_t()>& mainDisplayID) {
  const std::string word = args.empty() ? std::string() : args.front();
  auto parsed = parseOptions(args, mainDisplayID);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  Options& options = std::get<Options>(parsed);

  const std::optional<Command> command = commandNamed(word);
  if (!command) return "unknown command: " + word;
  if (*command == Command::kRecord && options.outDir.empty())
    return std::string("--out is required");
  return Invocation{*command, std::move(options)};
}

}  // namespace otter::recorder
