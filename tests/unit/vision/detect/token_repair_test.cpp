#include "vision/detect/token_repair.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

namespace otter::detect {
namespace {

std::string utf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

std::u16string repaired(std::u16string_view line, std::vector<float> sureness = {}) {
  return applyEdits(line, repairTokens(line, sureness));
}

// Real-format tokens (valid checksums) and a JSON Web Token with real JSON.
constexpr std::u16string_view kGitHub = u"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";
constexpr std::u16string_view kNpm = u"npm_aF0kDQHBwtnOAmp48ddS880t0DnDzA3J1rM2";
constexpr std::u16string_view kLookAlikes = u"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";
constexpr std::u16string_view kJwt =
    u"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJtaW5zdS5raW0iLCJyb2xlIjoiYWRtaW4iLCJpYXQi"
    u"OjE3NjU0MzIxMDB9.D_KUNO3uo78l5UTTmh4BU12KnzQgahbE5maqMtwbsiY";

struct Case {
  std::u16string read;
  std::u16string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << utf8(c.read);
}

class RepairTest : public testing::TestWithParam<Case> {};

TEST_P(RepairTest, GivesTheReadingTheCheckSettles) {
  EXPECT_EQ(utf8(repaired(GetParam().read)), utf8(GetParam().expected));
}

std::u16string with(std::u16string_view text, std::size_t at, std::u16string_view put,
                    std::size_t removed = 1) {
  std::u16string out(text);
  out.replace(at, removed, put);
  return out;
}

const std::u16string kLine = u"export GITHUB_TOKEN=";

INSTANTIATE_TEST_SUITE_P(
    Tokens, RepairTest,
    testing::Values(
        // Read right: nothing changes.
        Case{kLine + std::u16string(kGitHub), kLine + std::u16string(kGitHub)},
        Case{std::u16string(kLookAlikes), std::u16string(kLookAlikes)},
        // The underscore read as a space, lost, or another sign.
        Case{kLine + with(kGitHub, 3, u" "), kLine + std::u16string(kGitHub)},
        Case{kLine + with(kGitHub, 3, u""), kLine + std::u16string(kGitHub)},
        Case{kLine + with(kGitHub, 3, u"-"), kLine + std::u16string(kGitHub)},
        // A look-alike prefix.
        Case{with(kGitHub, 0, u"q"), std::u16string(kGitHub)},
        // Look-alikes inside: l for 1... in the random part and in the checksum.
        Case{with(kGitHub, 16, u"l"), std::u16string(kGitHub)},
        Case{with(with(kGitHub, 31, u"0"), 16, u"I"), std::u16string(kGitHub)},
        Case{with(kGitHub, 39, u"Z"), std::u16string(kGitHub)},
        Case{with(kNpm, 6, u"o"), std::u16string(kNpm)},
        Case{with(with(kLookAlikes, 9, u"1"), 20, u"2"), std::u16string(kLookAlikes)},
        // A space or a stray "@" breaking the token in two; "@" for "a"; a sign for a glyph.
        Case{with(kGitHub, 20, u"y F", 2), std::u16string(kGitHub)},
        Case{with(kNpm, 21, u"@", 0), std::u16string(kNpm)},
        Case{with(kNpm, 4, u"@"), std::u16string(kNpm)},
        Case{with(kNpm, 35, u")"), std::u16string(kNpm)},
        // "@" for a small "0", a yen sign for "Y", and "@" right after a token that ends there.
        Case{with(with(kNpm, 6, u"@"), 26, u"O"), std::u16string(kNpm)},
        Case{with(kGitHub, 37, u"\u00A5"), std::u16string(kGitHub)},
        Case{u"https://x-access-token:" + with(kGitHub, 16, u"l") + u"@github.com/a.git",
             u"https://x-access-token:" + std::u16string(kGitHub) + u"@github.com/a.git"},
        // Four look-alikes in a token full of them: the search is bounded, but the closest
        // reading is found before the bound.
        Case{u"> Authorization: token ghp_Bv006q7ZrmgoAVOBWZgzd7SbI5SIlZOLMN1h",
             u"> Authorization: token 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"},
        // N for M at the end, S for 5 inside.
        Case{u"npm_X7b4Kp9Qm2RtSWz8Lc3Nv6Hd1Fg4Js3cbUNq",
             u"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"},
        // A glyph read twice inside the token ("bbxX").
        Case{with(kGitHub, 15, u"xX", 1), std::u16string(kGitHub)},
        Case{with(with(kNpm, 21, u"d", 0), 15, u"0"), std::u16string(kNpm)},
        // A glyph read twice and a look-alike elsewhere: every glyph is tried as the extra one
        // before readings with more changes, within the bound.
        Case{u"ghu_AMvSuIb00mQOxS01I9oqbbxX0zq03Ne3RSM4K",
             u"ghu_AMvSuIb00mQOxS0lI9oqbbX0zq03Ne3RSM4K"},
        // Strings that no check validates stay as read.
        Case{u"ghp_abcdefghijklmnopqrstuvwxyz0123456789",
             u"ghp_abcdefghijklmnopqrstuvwxyz0123456789"},
        Case{u"ghp_R7kT2mQx9LbV4nZc8WpY3sHd6FgJ1aKe5Uo0",
             u"ghp_R7kT2mQx9LbV4nZc8WpY3sHd6FgJ1aKe5Uo0"},
        Case{u"ghp " + std::u16string(kGitHub.substr(4, 35)),
             u"ghp " + std::u16string(kGitHub.substr(4, 35))},  // a character short
        Case{std::u16string(kGitHub) + u"x", std::u16string(kGitHub) + u"x"}));

INSTANTIATE_TEST_SUITE_P(
    WebTokens, RepairTest,
    testing::Values(
        Case{std::u16string(kJwt), std::u16string(kJwt)},
        // Z for z in the header, S for 5 and O for 0 in the payload.
        Case{with(kJwt, 11, u"IUZ", 3), std::u16string(kJwt)},
        Case{with(with(kJwt, 51, u"S"), 59, u"O"), std::u16string(kJwt)},
        // A space after the dot, and the dot read as a comma.
        Case{with(kJwt, 36, u". "), std::u16string(kJwt)},
        Case{with(kJwt, 36, u","), std::u16string(kJwt)},
        // A header with a printable misreading: "InRS" for "InR5" makes "tR" of "ty".
        Case{with(kJwt, 20, u"InRS", 4), std::u16string(kJwt)},
        // "eyI" for "eyJ" at the payload's start.
        Case{with(kJwt, 39, u"I"), std::u16string(kJwt)},
        // A header with look-alikes in five groups, printable ones among them, settles; in the
        // payload the groups that decode to no text settle, and misreadings that still decode
        // to text and JSON ("Z" for "z", "I" for "J") stay as read.
        Case{u"\"eyJhbGci0iJIUZI1NiIsInRScCI6IkpXVCI9.eyIZdWIi0iIOMiIsImShbWUi0iIMZWUiLCIpYXQi0j"
             u"E3MjYxMDAwMDB9.3cdbfjf9a6NaBwSoBwhA31MGUitEh3jtEs\"",
             u"\"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJZdWIiOiI0MiIsIm5hbWUiOiJMZWUiLCIpYXQiOj"
             u"E3MjYxMDAwMDB9.3cdbfjf9a6NaBwSoBwhA31MGUitEh3jtEs\""},
        // Four payload groups misread, one of them twice: each group's most plausible readings
        // are combined and the JSON check settles them; a "~" in the signature is its "-".
        Case{u"\"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIi0iIOMiIsImShbWUi0iJMZWUiLCJpYXQi0jE3"
             u"MjYxMDAwMDB9.3cdbfjf9a6NaBwSoBwhA31MGUitEh3jtEs~ymJq0qEE\"",
             u"\"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiI0MiIsIm5hbWUiOiJMZWUiLCJpYXQiOjE3"
             u"MjYxMDAwMDB9.3cdbfjf9a6NaBwSoBwhA31MGUitEh3jtEs-ymJq0qEE\""},
        // A glyph read twice, with a look-alike in the same part: the header ("UU", "Z" for
        // "z") and the payload ("WW", "S" for "5").
        Case{with(with(kJwt, 13, u"Z"), 12, u"UU"), std::u16string(kJwt)},
        Case{with(with(kJwt, 51, u"S"), 50, u"WW"), std::u16string(kJwt)},
        // Two glyphs read twice in one part: no single removal passes, the part stays as read.
        Case{with(with(kJwt, 28, u"II"), 12, u"UU"), with(with(kJwt, 28, u"II"), 12, u"UU")},
        // The signature has no check: its look-alikes stay as read.
        Case{with(kJwt, 138, u"S"), with(kJwt, 138, u"S")},
        // The header's look-alike repaired, the signature's left.
        Case{with(with(kJwt, 13, u"Z"), 138, u"S"), with(kJwt, 138, u"S")}));

INSTANTIATE_TEST_SUITE_P(
    PrefixedKeys, RepairTest,
    testing::Values(
        // A dash for a hyphen in the prefix or inside the key, an accent on a letter.
        Case{u"token: glpat\u2013A1b2C3d4E5f6G7h8I9j0", u"token: glpat-A1b2C3d4E5f6G7h8I9j0"},
        Case{u"sk-proj-A1b2C3d4E5f6\u2014G7h8I9j0K1l2", u"sk-proj-A1b2C3d4E5f6-G7h8I9j0K1l2"},
        Case{u"sk-ant-api03-A1b2C\u00e93d4E5f6G7h8I9j0", u"sk-ant-api03-A1b2Ce3d4E5f6G7h8I9j0"},
        Case{u"SLACK xoxb\u20131234567890-abcdef", u"SLACK xoxb-1234567890-abcdef"},
        // Too short for the format, inside a word, or prose with dashes: left as read.
        Case{u"glpat\u2013A1b2C3", u"glpat\u2013A1b2C3"},
        Case{u"a risk\u2013free plan with no\u2013fee transfers",
             u"a risk\u2013free plan with no\u2013fee transfers"},
        Case{u"sk \u2013 the keys are rotated", u"sk \u2013 the keys are rotated"},
        // A space inside a fixed-length key goes when the key is then whole, and only then.
        Case{u"id AKIAIOSF ODNN7EXAMPLE.", u"id AKIAIOSFODNN7EXAMPLE."},
        Case{u"AIzaSyA1b2C3d4E5f6G7h8 I9j0K1l2M3n4O5p6Q",
             u"AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q"},
        Case{u"AKIAIOSF ODNN7EXAMPLE1", u"AKIAIOSF ODNN7EXAMPLE1"},
        Case{u"AKIAIOSF ODNN7EXAMP", u"AKIAIOSF ODNN7EXAMP"},
        Case{u"AKIA IOSF ODNN7EXAMPLE", u"AKIA IOSF ODNN7EXAMPLE"}));

INSTANTIATE_TEST_SUITE_P(
    Numbers, RepairTest,
    testing::Values(Case{u"카드 5412 7534 OO21 4479 승인", u"카드 5412 7534 0021 4479 승인"},
                    Case{u"card 4532-0l5l-1283-0366", u"card 4532-0151-1283-0366"},
                    Case{u"4532 0151 1283 O366", u"4532 0151 1283 0366"},
                    // Luhn fails with the letter as a digit: left as read.
                    Case{u"5412 7S34 0021 4478", u"5412 7S34 0021 4478"},
                    // A word next to the digits is not part of the number.
                    Case{u"5412 7534 0021 4479 Sold", u"5412 7534 0021 4479 Sold"},
                    Case{u"850912-2OO1235", u"850912-2001235"},
                    Case{u"850912-2OO1234", u"850912-2OO1234"},
                    Case{u"사업자 12O-81-47521", u"사업자 120-81-47521"},
                    Case{u"version 2O24 10 15", u"version 2O24 10 15"}));

INSTANTIATE_TEST_SUITE_P(
    DigestResponses, RepairTest,
    testing::Values(
        // A space inside the hash, and a letter read for a digit.
        Case{u"Digest username=\"deploy\", response=\"f9c8ec863defc8a565e08b64201 fd2b1\"",
             u"Digest username=\"deploy\", response=\"f9c8ec863defc8a565e08b64201fd2b1\""},
        Case{u"response = \"f9c8ec863defc8a565e08bS42O1fd2b1\"",
             u"response = \"f9c8ec863defc8a565e08b54201fd2b1\""},
        // Not a hash's length, a letter with two hex readings, or no closing quote: as read.
        Case{u"response=\"f9c8ec863defc8a565e08b6420 fd2b1\"",
             u"response=\"f9c8ec863defc8a565e08b6420 fd2b1\""},
        Case{u"response=\"F9C8EC863DEFC8A565E08B64201 FD2BO\"",
             u"response=\"F9C8EC863DEFC8A565E08B64201 FD2BO\""},
        Case{u"response=\"f9c8ec863defc8a565e08b64201 fd2b1",
             u"response=\"f9c8ec863defc8a565e08b64201 fd2b1"},
        Case{u"nonce=\"f9c8ec863defc8a565e08b64201 fd2b1\"",
             u"nonce=\"f9c8ec863defc8a565e08b64201 fd2b1\""}));

INSTANTIATE_TEST_SUITE_P(
    BasicCredentials, RepairTest,
    testing::Values(
        // Base64 of "otter-web:G9KgKHxXjz6FVdEKqVhn" with S for 5: that group decodes to no text.
        Case{u"Authorization: Basic b3R0ZXItd2ViOkcSS2dLSHhYano2RlZkRUtxVmhu",
             u"Authorization: Basic b3R0ZXItd2ViOkc5S2dLSHhYano2RlZkRUtxVmhu"},
        // Q for O in the group that holds the colon: it decodes to text, but without the colon
        // between user id and password.
        Case{u"curl -H 'authorization: basic ZGVwbG95QlpwcGc1OEFLaDFSa1Q1'",
             u"curl -H 'authorization: basic ZGVwbG95OlpwcGc1OEFLaDFSa1Q1'"},
        // There, two groups could each hold the colon with one change: no reading is clearly
        // closer, and the credential stays as read.
        Case{u"Basic b3R0ZXItd2ViQmw4QkJSdHFaWnYwdm44SzNvSVlW",
             u"Basic b3R0ZXItd2ViQmw4QkJSdHFaWnYwdm44SzNvSVlW"},
        Case{u"Basic ZGVwbG950lpwcGc1OEFLaDFSa1Q1", u"Basic ZGVwbG95OlpwcGc1OEFLaDFSa1Q1"},
        // Padding kept; a credential that decodes already, or that lost a glyph, stays as read.
        Case{u"Basic dXNlcjpwYSQk", u"Basic dXNlcjpwYSQk"},
        Case{u"Basic dXNlCjpwYXNzMQ==", u"Basic dXNlcjpwYXNzMQ=="},
        Case{u"Basic b3R0ZXItd2ViOkcSS2dLSHhYano2RlZkRUtxVmh",
             u"Basic b3R0ZXItd2ViOkcSS2dLSHhYano2RlZkRUtxVmh"}));

INSTANTIATE_TEST_SUITE_P(AwsKeyIds, RepairTest,
                         testing::Values(Case{u"AK1AQ7RZ4XN2LK5TW3PB", u"AKIAQ7RZ4XN2LK5TW3PB"},
                                         Case{u"id=AKIAQ7Rz4XN2LKsTW3PB;",
                                              u"id=AKIAQ7RZ4XN2LKSTW3PB;"},
                                         // "l" may be I or 1: the format cannot tell, so it stays.
                                         Case{u"AKIAQ7Rl4XN2LK5TW3PB", u"AKIAQ7Rl4XN2LK5TW3PB"},
                                         Case{u"AKIAQ7RZ4XN2LK5TW3PBX", u"AKIAQ7RZ4XN2LK5TW3PBX"}));

TEST(RepairEditsTest, AreOneForOneWhereTheyCanBe) {
  const std::u16string line = u"t=" + with(kGitHub, 3, u" ");
  const std::vector<TextEdit> edits = repairTokens(line, {});
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0], (TextEdit{5, 1, u"_"}));
  const std::vector<TextEdit> inserted = repairTokens(with(kGitHub, 3, u""), {});
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0], (TextEdit{3, 0, u"_"}));
}

TEST(RepairEditsTest, ApplyKeepsTheRestOfTheLine) {
  const std::vector<TextEdit> edits{{0, 1, u"X"}, {2, 2, u""}, {6, 0, u"_"}};
  EXPECT_EQ(utf8(applyEdits(u"abcdefgh", edits)), "Xbef_gh");
}

// A token prefix followed by a run of stray signs, each of which may stand for any character: the
// checksum's readings are billions, and the search must stop at its budget, not walk them all
// (found by the fuzzer: the repair never came back).
TEST(RepairBudgetTest, AChecksumOfStraySignsEndsAtTheBudget) {
  const std::u16string line = u"\u0001qb55-" + std::u16string(44, u'@') + u"0 0!.#";
  const std::u16string ghp = u"ghp_" + std::u16string(36, u'@');
  for (const std::u16string& text : {line, ghp, u"npm_" + std::u16string(30, u'x') + u"@@@@@@"}) {
    std::vector<float> sureness(text.size(), 0.5f);
    (void)repairTokens(text, sureness);
    (void)repairTokens(text, {});
  }
}

}  // namespace
}  // namespace otter::detect
