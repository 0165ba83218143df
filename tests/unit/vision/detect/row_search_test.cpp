#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

#include "vision/detect/sensitive.h"

namespace otter::detect {

void PrintTo(const RowMatch& m, std::ostream* os) {
  *os << "{" << m.whole.location << "+" << m.whole.length << " g1 " << m.group1.location << "+"
      << m.group1.length << "}";
}

namespace {

std::string utf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

// Lines built from pieces that exercise names, runs, separators, quotes, "@" and characters
// outside the BMP and outside ASCII (including case-folding look-alikes).
std::vector<std::u16string> sampleLines() {
  std::vector<std::u16string> lines = {
      u"",
      u"token=abcdef",
      u"xxtokenxx=abcdefgh tokentoken: 'valuevalue'",
      u"a@b.cc.dd+x@y.zz",
      u"mail: a.b@example.com, c@d@e.fg",
      u"\u017Fecret=abcdefgh",  // long s folds to "s"
      u"PASSWORD : \"hunter22\"; pass=abcdefg passport: 123456",
      u"@@@a@@b.cc@",
      u"😀token😀=abcdefgh 😀a@b.cd",
      u"api-key-value-x = 'q1w2e3r4t5'",
      u"eyJ-eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3",
      u"x.eyJabcdefgh.eyJabcdefgh.abcdefgh eyJabcdefg.eyJabcdefgh.abcdefg",
      u"db postgres+ssl://admin:s3cr3t@host a.b-c://u:pw@ https://u:p@x",
      u"K\u212Aa://user:pass@x",
  };
  const std::vector<std::u16string> pieces = {u"token",    u"pass",
                                              u"word",     u"api",
                                              u"_key",     u"secret",
                                              u"x",        u"1",
                                              u"-",        u"_",
                                              u"=",        u":",
                                              u" ",        u"'",
                                              u"\"",       u"@",
                                              u".",        u"cc",
                                              u"+",        u",",
                                              u";",        u"😀",
                                              u"é",        u"ſ",
                                              u"\u212A",   u"AUTH",
                                              u"ab",       u"\t",
                                              u"%",        u"eyJ",
                                              u"://",      u"/",
                                              u"abcdefgh", u"Q9",
                                              u"https",    u"Bearer",
                                              u"basic",    u"Authorization"};
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 40);
  for (int i = 0; i < 3000; ++i) {
    std::u16string line;
    for (int n = count(random); n > 0; --n) line += pieces[piece(random)];
    lines.push_back(line);
  }
  return lines;
}

TEST(RowSearchTest, ShortcutsGiveTheSameMatchesAsThePlainSearch) {
  const std::vector<Pattern> rows = buildPatterns();
  std::vector<std::size_t> shortcutRows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].search != Search::plain) shortcutRows.push_back(i + 1);
  }
  ASSERT_EQ(shortcutRows, (std::vector<std::size_t>{2, 11, 12, 17}));

  std::size_t linesWithMatches = 0;
  for (const std::u16string& line : sampleLines()) {
    for (std::size_t row : shortcutRows) {
      const Pattern& pattern = rows[row - 1];
      const auto plain = matchAll(*pattern.regex, line);
      ASSERT_EQ(matchRow(pattern, line), plain) << "row " << row << ": " << utf8(line);
      linesWithMatches += plain.empty() ? 0 : 1;
    }
  }
  // The sample must actually exercise matches, not only misses.
  EXPECT_GT(linesWithMatches, 300u);
}

TEST(RowSearchTest, GroupOneIsReportedOnlyWhenItTookPart) {
  const std::vector<Pattern> rows = buildPatterns();
  const auto credential = matchRow(rows[10], u"key token: 'abcdefg'");
  ASSERT_EQ(credential.size(), 1u);
  EXPECT_EQ(credential[0].whole.location, 4);
  EXPECT_EQ(credential[0].group1.location, 12);
  EXPECT_EQ(credential[0].group1.length, 7);
  const auto jwtless = matchRow(rows[18], u"10.0.0.1");
  ASSERT_EQ(jwtless.size(), 1u);
  EXPECT_EQ(jwtless[0].group1.location, -1);
}

TEST(RowSearchTest, LongRunsStayFast) {
  // Runs of 20,000 characters that made the plain search rescan the run from every position.
  // No timing here (see bench/); the differential check keeps the results honest.
  const std::vector<Pattern> rows = buildPatterns();
  for (std::u16string_view unit : {u"token", u"a", u"a.", u"pass-", u"eyJ-", u"a-"}) {
    std::u16string line;
    while (line.size() < 20000) line += unit;
    for (std::size_t row : {2, 11, 12, 17}) {
      EXPECT_TRUE(matchRow(rows[row - 1], line).empty()) << row;
    }
  }
}

}  // namespace
}  // namespace otter::detect
