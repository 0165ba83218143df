#include "vision/options.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace otter::vision {
namespace {

std::variant<Options, std::string> parse(std::vector<std::string> args) {
  return parseOptions(args);
}

std::string errorOf(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  if (auto* message = std::get_if<std::string>(&result)) return *message;
  return "<no error>";
}

Options optionsOf(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  EXPECT_TRUE(std::holds_alternative<Options>(result)) << std::get<std::string>(result);
  return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

TEST(ParseOptions, DefaultsWithOnlyAPath) {
  const Options options = optionsOf({"a.png"});
  EXPECT_EQ(options.path, "a.png");
  EXPECT_EQ(options.interval, 0.5);
  EXPECT_EQ(options.maxWidth, 1920);
  EXPECT_FALSE(options.fast);
  EXPECT_FALSE(options.sensitiveOnly);
  EXPECT_FALSE(options.words);
}

TEST(ParseOptions, FlagsAndValues) {
  const Options options =
      optionsOf({"--fast", "--words", "--sensitive-only", "--fast", "--interval", "1e-1",
                 "--max-width", "+800", "--keyword", "secret", "v.mp4"});
  EXPECT_EQ(options.path, "v.mp4");
  EXPECT_DOUBLE_EQ(options.interval, 0.1);
  EXPECT_EQ(options.maxWidth, 800);
  EXPECT_TRUE(options.fast);
  EXPECT_TRUE(options.sensitiveOnly);
  EXPECT_TRUE(options.words);
}

TEST(ParseOptions, PathRules) {
  EXPECT_EQ(optionsOf({"first", "second"}).path, "second");
  EXPECT_EQ(optionsOf({"-x"}).path, "-x");
  // The keyword's value is not a path even though it does not begin with "--".
  EXPECT_EQ(optionsOf({"p", "--keyword", "q"}).path, "p");
  EXPECT_EQ(optionsOf({"--keyword", "--fast", "p"}).path, "p");
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << '[';
  for (const auto& arg : c.args) *out << " \"" << arg << '"';
  *out << " ] -> " << c.message;
}

class ParseOptionsErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseOptionsErrors, ReportsTheFirstError) {
  EXPECT_EQ(errorOf(GetParam().args), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseOptionsErrors,
    ::testing::Values(ErrorCase{{}, "missing path"}, ErrorCase{{"--fast"}, "missing path"},
                      ErrorCase{{""}, "missing path"},
                      ErrorCase{{"a.png", "--interval"}, "missing value for --interval"},
                      ErrorCase{{"a.png", "--max-width"}, "missing value for --max-width"},
                      ErrorCase{{"a.png", "--keyword"}, "missing value for --keyword"},
                      ErrorCase{{"--interval=1", "a.png"}, "unknown option --interval=1"},
                      ErrorCase{{"a.png", "--bogus"}, "unknown option --bogus"},
                      ErrorCase{{"--Fast", "a.png"}, "unknown option --Fast"},
                      ErrorCase{{"--", "a.png"}, "unknown option --"},
                      // The first error wins, and nothing after it is examined.
                      ErrorCase{{"--interval", "0", "--bogus"}, "invalid --interval"},
                      ErrorCase{{"--bogus", "--interval", "0"}, "unknown option --bogus"},
                      ErrorCase{{"--max-width", "-5", "--interval"}, "invalid --max-width"}));

TEST(ParseInterval, Values) {
  const struct {
    const char* text;
    bool accepted;
    double value;
  } cases[] = {
      {"0.5", true, 0.5},   {"1e-1", true, 0.1},    {"2", true, 2.0},    {"+3", true, 3.0},
      {"0x10", true, 16.0}, {"1e308", true, 1e308}, {"0", false, 0},     {"-1", false, 0},
      {"-0", false, 0},     {"abc", false, 0},      {" 1", false, 0},    {"\t1", false, 0},
      {"1 ", false, 0},     {"", false, 0},         {"nan", false, 0},   {"NaN", false, 0},
      {"inf", false, 0},    {"infinity", false, 0}, {"1e999", false, 0}, {"1,5", false, 0},
      {"1e-400", false, 0}, {"0.5s", false, 0},
  };
  for (const auto& c : cases) {
    double value = -7;
    EXPECT_EQ(parseInterval(c.text, value), c.accepted) << '"' << c.text << '"';
    if (c.accepted) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(value, -7) << "rejected text must not change the value";
    }
  }
}

TEST(ParseMaxWidth, Values) {
  const struct {
    const char* text;
    bool accepted;
    std::int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"+800", true, 800},
      {"1280", true, 1280},
      {"-0", true, 0},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"-9223372036854775808", false, 0},
      {"99999999999999999999999", false, 0},
      {"-5", false, 0},
      {"12px", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t value = -7;
    EXPECT_EQ(parseMaxWidth(c.text, value), c.accepted) << '"' << c.text << '"';
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ParseOptions, InvalidValuesGiveTheirMessages) {
  for (const char* bad : {"0", "-1", "abc", " 1", "nan", "inf"})
    EXPECT_EQ(errorOf({"a", "--interval", bad}), "invalid --interval") << bad;
  for (const char* bad : {"-5", "12px", "9223372036854775808"})
    EXPECT_EQ(errorOf({"a", "--max-width", bad}), "invalid --max-width") << bad;
  EXPECT_EQ(optionsOf({"a", "--max-width", "0"}).maxWidth, 0);
}

TEST(StreamOptions, AreFixed) {
  const Options options = streamOptions();
  EXPECT_TRUE(options.path.empty());
  EXPECT_EQ(options.interval, 0.5);
  EXPECT_EQ(options.maxWidth, 1920);
  EXPECT_FALSE(options.fast);
  EXPECT_TRUE(options.sensitiveOnly);
  EXPECT_FALSE(options.words);
}

}  // namespace
}  // namespace otter::vision
