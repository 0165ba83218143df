#include "recorder/front/commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace otter::recorder {
namespace {

std::variant<Invocation, std::string> resolve(const std::vector<std::string>& args) {
  return resolveInvocation(args, [] { return 1u; });
}

std::string errorOf(const std::vector<std::string>& args) {
  const auto result = resolve(args);
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "(none)";
}

TEST(CommandNamed, KnowsExactlyTheFourWords) {
  EXPECT_EQ(commandNamed("list-devices"), Command::kListDevices);
  EXPECT_EQ(commandNamed("window-stack"), Command::kWindowStack);
  EXPECT_EQ(commandNamed("list-windows"), Command::kListWindows);
  EXPECT_EQ(commandNamed("record"), Command::kRecord);
  EXPECT_EQ(commandNamed("Record"), std::nullopt);
  EXPECT_EQ(commandNamed("record "), std::nullopt);
  EXPECT_EQ(commandNamed(""), std::nullopt);
}

TEST(ResolveInvocation, RecordWithAnOutputDirectory) {
  const auto result = resolve({"record", "--out", "/tmp/run", "--armed"});
  ASSERT_TRUE(std::holds_alternative<Invocation>(result)) << std::get<std::string>(result);
  const Invocation& invocation = std::get<Invocation>(result);
  EXPECT_EQ(invocation.command, Command::kRecord);
  EXPECT_EQ(invocation.options.outDir, "/tmp/run");
  EXPECT_TRUE(invocation.options.armed);
  EXPECT_EQ(invocation.options.displayID, 1u);
}

TEST(ResolveInvocation, Errors) {
  EXPECT_EQ(errorOf({}), "unknown command: ");
  EXPECT_EQ(errorOf({"draw"}), "unknown command: draw");
  EXPECT_EQ(errorOf({"record", "--mic"}), "--out is required");
  EXPECT_EQ(errorOf({"record", "--out", ""}), "--out is required");
  // Options are parsed before the word is looked at.
  EXPECT_EQ(errorOf({"--out", "/tmp/run", "--mic"}), "unknown command: --out");
  EXPECT_EQ(errorOf({"draw", "--fps"}), "missing value for --fps");
  EXPECT_EQ(errorOf({"list-devices", "extra"}), "unknown option extra");
}

TEST(ResolveInvocation, EveryCommandWordIsRun) {
  for (const char* word : {"list-devices", "window-stack", "list-windows"}) {
    const auto invocation = resolve({word});
    ASSERT_TRUE(std::holds_alternative<Invocation>(invocation)) << word;
    EXPECT_EQ(std::get<Invocation>(invocation).command, commandNamed(word)) << word;
  }
}

}  // namespace
}  // namespace otter::recorder
