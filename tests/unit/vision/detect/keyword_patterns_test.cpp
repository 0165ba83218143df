#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <string>
#include <vector>

#include "vision/detect/sensitive.h"

namespace otter::detect {
namespace {

using Keywords = std::vector<std::shared_ptr<const icu::RegexPattern>>;

Keywords build(std::vector<std::string> args) {
  return buildKeywordPatterns(args);
}

// Whole-text matches of one keyword expression, as [start, end) pairs.
std::vector<std::pair<int, int>> matches(const icu::RegexPattern& pattern,
                                         std::u16string_view text) {
  const icu::UnicodeString input(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  std::vector<std::pair<int, int>> found;
  while (matcher->find(status)) found.emplace_back(matcher->start(status), matcher->end(status));
  return found;
}

bool matchesWhole(const icu::RegexPattern& pattern, std::u16string_view text) {
  const auto found = matches(pattern, text);
  return found.size() == 1 && found[0].first == 0 &&
         found[0].second == static_cast<int>(text.size());
}

TEST(KeywordPatternsTest, LetterDotLetterMatchesLiterallyWithOptionalSpaceAnyCase) {
  const Keywords keywords = build({"--keyword", "a.b"});
  ASSERT_EQ(keywords.size(), 1u);
  for (std::u16string_view text : {u"a.b", u"A.B", u"A . B", u"a\t.\u3000b"}) {
    EXPECT_TRUE(matchesWhole(*keywords[0], text)) << testing::PrintToString(std::u16string(text));
  }
  EXPECT_TRUE(matches(*keywords[0], u"axb").empty());
  EXPECT_TRUE(matches(*keywords[0], u"ab").empty());
}

TEST(KeywordPatternsTest, WhiteSpaceInsideTheValueIsRemovedAndMadeOptional) {
  const Keywords keywords = build({"--keyword", " 홍 길동\u3000"});
  ASSERT_EQ(keywords.size(), 1u);
  EXPECT_TRUE(matchesWhole(*keywords[0], u"홍길동"));
  EXPECT_TRUE(matchesWhole(*keywords[0], u"홍  길 동"));
  EXPECT_TRUE(matches(*keywords[0], u"홍길순").empty());
}

TEST(KeywordPatternsTest, WhiteSpaceOnlyValuesAddNothing) {
  EXPECT_TRUE(build({"--keyword", "   ", "--keyword", "\t\u3000", "--keyword", ""}).empty());
}

TEST(KeywordPatternsTest, RegexMetacharactersAreLiteral) {
  const std::vector<std::string> values = {"(",   "*",   "\\",  "a+b", "[x]", "$^", "\\E",
                                           "\\Q", "{2}", "a|b", "#x",  "?",   ".*"};
  for (const std::string& value : values) {
    const Keywords keywords = build({"--keyword", value});
    ASSERT_EQ(keywords.size(), 1u) << value;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8("xx " + value + " yy");
    const std::u16string_view view(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                   static_cast<std::size_t>(text.length()));
    const auto found = matches(*keywords[0], view);
    ASSERT_EQ(found.size(), 1u) << value;
    EXPECT_EQ(found[0].first, 3) << value;
    EXPECT_EQ(found[0].second, 3 + static_cast<int>(value.size())) << value;
  }
  const Keywords plus = build({"--keyword", "a+b"});
  EXPECT_TRUE(matches(*plus[0], u"aab").empty());
  const Keywords alternation = build({"--keyword", "a|b"});
  EXPECT_TRUE(matches(*alternation[0], u"a b").empty());
}

TEST(KeywordPatternsTest, CharactersOutsideTheBmpAreOneLiteralEach) {
  const Keywords keywords = build({"--keyword", "😀x"});
  ASSERT_EQ(keywords.size(), 1u);
  EXPECT_TRUE(matchesWhole(*keywords[0], u"😀 X"));
  EXPECT_TRUE(matches(*keywords[0], u"😁x").empty());
}

TEST(KeywordPatternsTest, ValueIsExaminedAgainAsAnOptionWord) {
  // "--keyword --keyword x": the first value is the text "--keyword", and the walk goes on
  // with it, so it also introduces "x".
  const Keywords keywords = build({"--keyword", "--keyword", "x"});
  ASSERT_EQ(keywords.size(), 2u);
  EXPECT_TRUE(matchesWhole(*keywords[0], u"--keyword"));
  EXPECT_TRUE(matchesWhole(*keywords[1], u"x"));
}

TEST(KeywordPatternsTest, OnlyExactOptionWordsIntroduceValuesInCommandLineOrder) {
  const Keywords keywords = build({"--fps", "2", "--keyword", "first", "--Keyword", "no",
                                   "--keyword=no", "x", "--keyword", "second", "--keyword"});
  ASSERT_EQ(keywords.size(), 2u);
  EXPECT_TRUE(matchesWhole(*keywords[0], u"FIRST"));
  EXPECT_TRUE(matchesWhole(*keywords[1], u"second"));
}

}  // namespace
}  // namespace otter::detect
