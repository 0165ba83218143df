#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "vision/detect/sensitive.h"

namespace otter::detect {
namespace {

struct Hit {
  std::string kind;
  std::int64_t location;
  std::string text;
  bool operator==(const Hit&) const = default;
};

void PrintTo(const Hit& h, std::ostream* os) {
  *os << "{" << h.kind << " @" << h.location << " \"" << h.text << "\"}";
}

std::string utf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

class FindSensitiveTest : public testing::Test {
 protected:
  static Tables makeTables(std::vector<std::string> args) {
    return Tables{buildPatterns(), DataDetector(), buildKeywordPatterns(args)};
  }

  static std::vector<Hit> find(const Tables& tables, std::u16string_view text) {
    std::vector<Hit> hits;
    for (const Match& m : findSensitive(tables, text)) {
      EXPECT_GT(m.range.length, 0);
      hits.push_back({m.kind, m.range.location,
                      utf8(text.substr(static_cast<std::size_t>(m.range.location),
                                       static_cast<std::size_t>(m.range.length)))});
    }
    return hits;
  }

  std::vector<Hit> find(std::u16string_view text) { return find(tables_, text); }

  Tables tables_ = makeTables({"--keyword", "otter", "--keyword", "1112"});
};

TEST_F(FindSensitiveTest, EmptyTextGivesNothing) {
  EXPECT_TRUE(find(u"").empty());
}

TEST_F(FindSensitiveTest, EmailComesFromTheCatalogueAndTheMailtoLinkIsDropped) {
  EXPECT_EQ(find(u"mail: john.doe@example.com"),
            (std::vector<Hit>{{"email", 6, "john.doe@example.com"}}));
}

TEST_F(FindSensitiveTest, MailtoLinkAroundAnAddressLosesToTheCatalogueAddress) {
  EXPECT_EQ(find(u"mailto:jane@example.org"), (std::vector<Hit>{{"email", 7, "jane@example.org"}}));
}

TEST_F(FindSensitiveTest, DetectorLinksAreUrls) {
  EXPECT_EQ(
      find(u"see https://example.com/docs?x=1 and www.naver.com"),
      (std::vector<Hit>{{"url", 4, "https://example.com/docs?x=1"}, {"url", 37, "www.naver.com"}}));
}

TEST_F(FindSensitiveTest, UrlPasswordIsSecretAndTheOverlappingLinkIsDropped) {
  EXPECT_EQ(find(u"db https://admin:hunter2pw@example.com/app"),
            (std::vector<Hit>{{"secret", 17, "hunter2pw"}}));
}

TEST_F(FindSensitiveTest, CredentialValueOnly) {
  EXPECT_EQ(find(u"api_key: 'abcdef'"), (std::vector<Hit>{{"secret", 10, "abcdef"}}));
  EXPECT_TRUE(find(u"passport: 123456").empty());
}

TEST_F(FindSensitiveTest, CardWithValidCheckDigit) {
  EXPECT_EQ(find(u"card 4539 5787 6362 1486"),
            (std::vector<Hit>{{"card", 5, "4539 5787 6362 1486"}}));
}

TEST_F(FindSensitiveTest, RejectedCardLeavesItsTextToLaterDetectors) {
  // Wrong check digit: no "card", and the keyword inside it is free to match.
  EXPECT_EQ(find(u"card 4539 5787 6362 1112"), (std::vector<Hit>{{"keyword", 20, "1112"}}));
}

TEST_F(FindSensitiveTest, ResidentNumberWinsOverPhoneDetection) {
  EXPECT_EQ(find(u"주민번호 900101 - 1234567"), (std::vector<Hit>{{"rrn", 5, "900101 - 1234567"}}));
}

TEST_F(FindSensitiveTest, PhoneNumbersFromCatalogueAndDetector) {
  // "(02) 123-4567" escapes catalogue row 18 and comes from the detector.
  EXPECT_EQ(find(u"tel 010-1234-5678, (02) 123-4567"),
            (std::vector<Hit>{{"phone", 4, "010-1234-5678"}, {"phone", 19, "(02) 123-4567"}}));
}

TEST_F(FindSensitiveTest, KeywordInsideASecretIsDroppedButCountsElsewhere) {
  EXPECT_EQ(find(u"token=otterSecretValue otter"),
            (std::vector<Hit>{{"secret", 6, "otterSecretValue"}, {"keyword", 23, "otter"}}));
}

TEST_F(FindSensitiveTest, TouchingHitsAreBothKept) {
  EXPECT_EQ(find(u"token=abcdef;otter"),
            (std::vector<Hit>{{"secret", 6, "abcdef"}, {"keyword", 13, "otter"}}));
  const Tables tables = makeTables({"--keyword", ";ot"});
  EXPECT_EQ(find(tables, u"token=abcdef;ot"),
            (std::vector<Hit>{{"secret", 6, "abcdef"}, {"keyword", 12, ";ot"}}));
}

TEST_F(FindSensitiveTest, ResultIsInTextOrderNotPriorityOrder) {
  EXPECT_EQ(find(u"otter 192.168.0.1 AKIAIOSFODNN7EXAMPLE"),
            (std::vector<Hit>{{"keyword", 0, "otter"},
                              {"ip", 6, "192.168.0.1"},
                              {"secret", 18, "AKIAIOSFODNN7EXAMPLE"}}));
}

TEST_F(FindSensitiveTest, EarlierRowWinsOverLaterRowOnTheSameText) {
  // A JWT is also a long base64-like run; row 2 claims it first, row 13 adds nothing.
  const std::u16string jwt =
      u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_"
      u"XgL0n3I9PlFUP0THsR8U";
  const auto hits = find(jwt);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].kind, "secret");
  EXPECT_EQ(hits[0].text, utf8(jwt));
}

TEST_F(FindSensitiveTest, OffsetsAreUtf16CodeUnitsAcrossSupplementaryCharacters) {
  // Each emoji is two code units.
  EXPECT_EQ(find(u"😀 a@example.com"), (std::vector<Hit>{{"email", 3, "a@example.com"}}));
  EXPECT_EQ(find(u"😀😀 (02) 123-4567"), (std::vector<Hit>{{"phone", 5, "(02) 123-4567"}}));
  EXPECT_EQ(find(u"𝐀 https://example.com"), (std::vector<Hit>{{"url", 3, "https://example.com"}}));
  EXPECT_EQ(find(u"😀otter"), (std::vector<Hit>{{"keyword", 2, "otter"}}));
}

TEST_F(FindSensitiveTest, UnpairedSurrogatesDoNotDisturbOffsets) {
  const std::u16string text = std::u16string(1, char16_t{0xD800}) + u" (02) 123-4567 " +
                              std::u16string(1, char16_t{0xDC00});
  EXPECT_EQ(find(text), (std::vector<Hit>{{"phone", 2, "(02) 123-4567"}}));
}

TEST_F(FindSensitiveTest, NoTwoHitsOverlapOnADenseLine) {
  const std::u16string line =
      u"password: hunter22 mail a@b.co 010-1234-5678 https://x:yyyy@example.com/p "
      u"900101-1234567 4539578763621486 otter 10.0.0.1 sk_live_4eC39HqLyjWDarjtT1zdp7dc";
  const auto matches = findSensitive(tables_, line);
  ASSERT_GE(matches.size(), 9u);
  for (std::size_t i = 1; i < matches.size(); ++i) {
    EXPECT_LE(matches[i - 1].range.location + matches[i - 1].range.length,
              matches[i].range.location);
  }
}

}  // namespace
}  // namespace otter::detect
