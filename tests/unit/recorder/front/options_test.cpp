#include "recorder/front/options.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace otter::recorder {
namespace {

constexpr std::uint32_t kMainDisplay = 7;

std::variant<Options, std::string> parse(const std::vector<std::string>& args) {
  return parseOptions(args, [] { return kMainDisplay; });
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::function<void(Options&)> expect;  // applied to the defaults; unused when `error` is set
  const char* error = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ParseOptions : public ::testing::TestWithParam<Case> {};

TEST_P(ParseOptions, GivesTheOptionsOrTheError) {
  const Case& c = GetParam();
  const auto result = parse(c.args);
  if (c.error != nullptr) {
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
    EXPECT_EQ(std::get<std::string>(result), c.error);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Options>(result))
      << c.name << ": " << std::get<std::string>(result);
  Options expected = Options::withMainDisplay(kMainDisplay);
  if (c.expect) c.expect(expected);
  const Options& got = std::get<Options>(result);
  EXPECT_EQ(got.displayID, expected.displayID);
  EXPECT_EQ(got.windowID, expected.windowID);
  EXPECT_EQ(got.rect.has_value(), expected.rect.has_value());
  if (got.rect && expected.rect) {
    EXPECT_DOUBLE_EQ(got.rect->x, expected.rect->x);
    EXPECT_DOUBLE_EQ(got.rect->y, expected.rect->y);
    EXPECT_DOUBLE_EQ(got.rect->width, expected.rect->width);
    EXPECT_DOUBLE_EQ(got.rect->height, expected.rect->height);
  }
  EXPECT_EQ(got.outDir, expected.outDir);
  EXPECT_EQ(got.fps, expected.fps);
  EXPECT_EQ(got.excludePid, expected.excludePid);
  EXPECT_EQ(got, expected);  // every other field
}

using R = Rect;
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kInt32Min = std::numeric_limits<std::int32_t>::min();

const Case kCases[] = {
    {"no arguments", {}, nullptr},
    {"command word only", {"record"}, nullptr},
    {"every option",
     {"record",  "--display",    "3",         "--window", "12",       "--rect",
      "1,2,3,4", "--out",        "/tmp/o",    "--fps",    "30",       "--system-audio",
      "--mic",   "--mic-device", "m1",        "--camera", "default",  "--exclude-pid",
      "42",      "--live",       "--no-file", "--armed",  "--monitor"},
     [](Options& o) {
       o.displayID = 3;
       o.windowID = 12;
       o.rect = R{1, 2, 3, 4};
       o.outDir = "/tmp/o";
       o.fps = 30;
       o.systemAudio = o.mic = o.live = o.noFile = o.armed = o.monitor = true;
       o.micDevice = "m1";
       o.camera = "default";
       o.excludePid = 42;
     }},
    // Integers: sign and digits only, within the field's range; anything else falls back.
    {"fps abc", {"record", "--fps", "abc"}, nullptr},
    {"fps with plus sign", {"record", "--fps", "+30"}, [](Options& o) { o.fps = 30; }},
    {"fps negative has no range limit", {"record", "--fps", "-5"}, [](Options& o) { o.fps = -5; }},
    {"fps empty", {"record", "--fps", ""}, nullptr},
    {"fps sign alone", {"record", "--fps", "-"}, nullptr},
    {"fps leading space", {"record", "--fps", " 30"}, nullptr},
    {"fps trailing space", {"record", "--fps", "30 "}, nullptr},
    {"fps fraction", {"record", "--fps", "29.97"}, nullptr},
    {"fps two signs", {"record", "--fps", "+-3"}, nullptr},
    {"fps int64 max",
     {"record", "--fps", "9223372036854775807"},
     [](Options& o) { o.fps = kInt64Max; }},
    {"fps int64 min",
     {"record", "--fps", "-9223372036854775808"},
     [](Options& o) { o.fps = kInt64Min; }},
    {"fps one past int64", {"record", "--fps", "9223372036854775808"}, nullptr},
    {"fps past uint64", {"record", "--fps", "99999999999999999999999"}, nullptr},
    {"fps invalid after a valid one", {"record", "--fps", "30", "--fps", "x"}, nullptr},
    {"window 12 then x is absent", {"record", "--window", "12", "--window", "x"}, nullptr},
    {"window 0 is present", {"record", "--window", "0"}, [](Options& o) { o.windowID = 0; }},
    {"window negative", {"record", "--window", "-1"}, nullptr},
    {"window minus zero", {"record", "--window", "-0"}, [](Options& o) { o.windowID = 0; }},
    {"window uint32 max",
     {"record", "--window", "4294967295"},
     [](Options& o) { o.windowID = 4294967295u; }},
    {"display", {"record", "--display", "5"}, [](Options& o) { o.displayID = 5; }},
    {"display one past uint32 is the main display", {"record", "--display", "4294967296"}, nullptr},
    {"display invalid after a valid one is the main display",
     {"record", "--display", "5", "--display", "x"},
     nullptr},
    {"exclude-pid negative",
     {"record", "--exclude-pid", "-7"},
     [](Options& o) { o.excludePid = -7; }},
    {"exclude-pid int32 min",
     {"record", "--exclude-pid", "-2147483648"},
     [](Options& o) { o.excludePid = kInt32Min; }},
    {"exclude-pid past int32", {"record", "--exclude-pid", "2147483648"}, nullptr},
    {"exclude-pid below int32", {"record", "--exclude-pid", "-2147483649"}, nullptr},
    // Rectangles.
    {"rect",
     {"record", "--rect", "10,20,300,200"},
     [](Options& o) {
       o.rect = R{10, 20, 300, 200};
     }},
    {"rect five numbers", {"record", "--rect", "1,2,3,4,5"}, nullptr, "--rect needs x,y,w,h"},
    {"rect three numbers", {"record", "--rect", "1,2,3"}, nullptr, "--rect needs x,y,w,h"},
    {"rect empty piece dropped",
     {"record", "--rect", "10,,20,300,200"},
     [](Options& o) {
       o.rect = R{10, 20, 300, 200};
     }},
    {"rect leading and trailing commas",
     {"record", "--rect", ",10,20,300,200,"},
     [](Options& o) {
       o.rect = R{10, 20, 300, 200};
     }},
    {"rect non-number piece dropped",
     {"record", "--rect", "a,10,20,300,200"},
     [](Options& o) {
       o.rect = R{10, 20, 300, 200};
     }},
    {"rect height 0", {"record", "--rect", "10,20,300,0"}, nullptr, "--rect needs x,y,w,h"},
    {"rect negative width",
     {"record", "--rect", "10,20,-300,200"},
     nullptr,
     "--rect needs x,y,w,h"},
    {"rect negative origin",
     {"record", "--rect", "-50,-20,100,100"},
     [](Options& o) {
       o.rect = R{-50, -20, 100, 100};
     }},
    {"rect decimal forms",
     {"record", "--rect", "1.5,+2.5e1,3E2,.5"},
     [](Options& o) {
       o.rect = R{1.5, 25, 300, 0.5};
     }},
    {"rect infinity is no number",
     {"record", "--rect", "0,0,inf,10"},
     nullptr,
     "--rect needs x,y,w,h"},
    {"rect overflowing number is no number",
     {"record", "--rect", "0,0,1e999,10"},
     nullptr,
     "--rect needs x,y,w,h"},
    {"rect nan is no number",
     {"record", "--rect", "nan,0,0,10,10"},
     [](Options& o) {
       o.rect = R{0, 0, 10, 10};
     }},
    {"rect hexadecimal is no number",
     {"record", "--rect", "0x10,0,0,10,10"},
     [](Options& o) {
       o.rect = R{0, 0, 10, 10};
     }},
    {"rect piece with a space is no number",
     {"record", "--rect", " 10,20,30,40"},
     nullptr,
     "--rect needs x,y,w,h"},
    {"rect empty", {"record", "--rect", ""}, nullptr, "--rect needs x,y,w,h"},
    // Values and words.
    {"out as the last argument", {"record", "--out"}, nullptr, "missing value for --out"},
    {"fps as the last argument",
     {"record", "--out", "d", "--fps"},
     nullptr,
     "missing value for --fps"},
    {"rect as the last argument", {"record", "--rect"}, nullptr, "missing value for --rect"},
    {"a value may begin with --",
     {"record", "--out", "--fps"},
     [](Options& o) { o.outDir = "--fps"; }},
    {"plain word after the command",
     {"record", "word", "--out", "/tmp/o"},
     nullptr,
     "unknown option word"},
    {"list-devices with a stray word", {"list-devices", "extra"}, nullptr, "unknown option extra"},
    {"options are case-sensitive", {"record", "--FPS", "30"}, nullptr, "unknown option --FPS"},
    {"no = joining", {"record", "--fps=30"}, nullptr, "unknown option --fps=30"},
    {"single-dash word is the command word", {"-x", "--mic"}, [](Options& o) { o.mic = true; }},
    {"single-dash word after the command", {"record", "-x"}, nullptr, "unknown option -x"},
    {"first argument an option: nothing dropped",
     {"--out", "d", "--fps", "24"},
     [](Options& o) {
       o.outDir = "d";
       o.fps = 24;
     }},
    {"last value wins",
     {"record", "--out", "a", "--out", "b", "--camera", "c1", "--camera", "c2"},
     [](Options& o) {
       o.outDir = "b";
       o.camera = "c2";
     }},
    {"repeated flag stays set", {"record", "--mic", "--mic"}, [](Options& o) { o.mic = true; }},
    {"empty text values",
     {"record", "--out", "", "--mic-device", ""},
     [](Options& o) { o.micDevice = ""; }},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseOptions, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(ParseOptionsMainDisplay, AskedOnceWhateverTheArguments) {
  int calls = 0;
  const std::vector<std::string> args{"record", "--display", "x", "--display", "4294967296"};
  const auto result = parseOptions(args, [&] {
    ++calls;
    return 99u;
  });
  ASSERT_TRUE(std::holds_alternative<Options>(result));
  EXPECT_EQ(std::get<Options>(result).displayID, 99u);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace otter::recorder
