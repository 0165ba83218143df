#include "vision/detect/recall_rules.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

namespace otter::detect {
namespace {

std::u16string u16(const std::string& text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  return std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()),
                        static_cast<std::size_t>(unicode.length()));
}

// What a rule reports in `text`, as text.
std::vector<std::u16string> reported(const std::vector<Range>& ranges, std::u16string_view text) {
  std::vector<std::u16string> out;
  for (const Range& r : ranges) {
    out.emplace_back(
        text.substr(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length)));
  }
  return out;
}

TEST(LooksMachineMade, KeysAreAndWordsNumbersVersionsAndPathsAreNot) {
  const struct {
    const char* token;
    bool machineMade;
  } cases[] = {
      {"AKTAIOSFODNN7EXAMPLE", true},                      // an access key, one glyph misread
      {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", true},  // a secret key with slashes
      {"q8Fh2LmN0pRsTuVwXyZ1", true},
      {"550e8400-e29b-41d4-a716-446655440000", true},  // a UUID, where a credential is named
      {"3f2a9c8d1e0b4a7c", true},                      // hex
      {"Zx9Qw2Er7Ty1Ui8", false},                      // 15 characters: too short alone
      {"abcdefghijklmnopqrstuvwxyz", false},           // no digit
      {"12345678901234567890", false},                 // no letter
      {"YOUR_API_KEY_HERE", false},                    // words
      {"MAX_RETRY_COUNT_2024", false},
      {"com.example.myapplication2", false},  // a dotted name
      {"BertWordPiece2Tokenizer", false},     // an identifier in camel case
      {"XMLHttpRequest2Factory", false},
      {"/usr/local/lib/python3.11/site-packages", false},
      {"1.2.3-beta.4+build.20231105", false},  // a version
      {"release-2023-11-05-final", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaa1", false},  // too little variety
      {"abab1abab1abab1abab1", false},
      {"********************", false},
      {"https://example.com/a1b2c3d4e5f6", false},  // a link, not a token
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looksMachineMade(u16(c.token)), c.machineMade) << c.token;
  }
}

TEST(AssignedSecrets, AValueAfterAMangledCredentialNameIsTheValueOnly) {
  const struct {
    const char* line;
    std::vector<const char*> secrets;
  } cases[] = {
      // Names whose underscores were read as spaces or lost.
      {"AWS ACCESS KEY ID=AKTAIOSFODNN7EXAMPLE", {"AKTAIOSFODNN7EXAMPLE"}},
      {"AWSSECRETACCESSKEY: wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}},
      // Each separator, quotes around name and value.
      {"client secret => \"q8Fh2LmN0pRsTuVwXyZ1\",", {"q8Fh2LmN0pRsTuVwXyZ1"}},
      {"'api key': 'Zx9Qw2Er7Ty1Ui8Op3As'", {"Zx9Qw2Er7Ty1Ui8Op3As"}},
      {"auth token := Zx9Qw2Er7Ty1Ui8Op3As;", {"Zx9Qw2Er7Ty1Ui8Op3As"}},
      {"DB PASS WORD = Zx9Qw2Er7Ty1Ui8Op3As  # rotate", {"Zx9Qw2Er7Ty1Ui8Op3As"}},
      {"key1: Zx9Qw2Er7Ty1Ui8Op3As, key2: Mn4Bv6Cx8Za0Sd2Fg4Hj",
       {"Zx9Qw2Er7Ty1Ui8Op3As", "Mn4Bv6Cx8Za0Sd2Fg4Hj"}},
      // Ordinary values, and values after names that hold no credential word.
      {"version: 1.2.3-beta.4+build.20231105", {}},
      {"install path = /usr/local/lib/python3.11/site-packages", {}},
      {"build id: 550e8400-e29b-41d4-a716-446655440000", {}},
      {"keyboard layout: us", {}},
      {"tokenizer: BertWordPiece2Tokenizer", {}},
      {"primaryKeyColumn: user_account_id_2", {}},
      {"api_key = YOUR_API_KEY_HERE", {}},
      {"password = os.environ['DB_PASSWORD']", {}},
      {"token: 토큰을 입력하세요 Zx9Qw2Er7Ty1Ui8Op3As", {}},
      {"secret == Zx9Qw2Er7Ty1Ui8Op3As", {}},  // a comparison
      {"token_url: https://auth.example.com/oauth2/v1/token", {}},
      {"std::string key::value Zx9Qw2Er7Ty1Ui8Op3As", {}},
      {"비밀번호는 안전하게 보관하세요: 2024년 11월 5일", {}},
  };
  for (const auto& c : cases) {
    const std::u16string line = u16(c.line);
    std::vector<std::u16string> want;
    for (const char* secret : c.secrets) want.push_back(u16(secret));
    EXPECT_EQ(reported(assignedSecrets(line), line), want) << c.line;
  }
}

TEST(NearPrefixSecrets, AFormatRightButForOneGlyphOfItsPrefix) {
  const std::string github = "gbp_" + std::string("A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8");
  const struct {
    std::string line;
    std::vector<std::string> secrets;
  } cases[] = {
      {"AKTAIOSFODNN7EXAMPLE", {"AKTAIOSFODNN7EXAMPLE"}},
      {"id AS1AIOSFODNN7EXAMPLE here", {"AS1AIOSFODNN7EXAMPLE"}},
      {github, {github}},
      {"AIzb" + std::string("SyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q"),
       {"AIzbSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q"}},
      {"npn_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8", {"npn_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"}},
      {"glpar-A1b2C3d4E5f6G7h8I9j0", {"glpar-A1b2C3d4E5f6G7h8I9j0"}},
      {"sk_1ive_A1b2C3d4E5f6G7h8", {"sk_1ive_A1b2C3d4E5f6G7h8"}},
      // The exact prefix is the catalogue's; two glyphs off is no format; the body must fit.
      {"AKIAIOSFODNN7EXAMPLE", {}},
      {"AXTAIOSFODNN7EXAMPLE", {}},
      {"AKTAIOSFODNN7EXAMPLE1", {}},  // 21 characters
      {"AKTAiosfodnn7example", {}},   // small letters
      {"AKTAIOSFODNNXEXAMPLE", {}},   // no digit: capitals in a row
      {"ASKAPPLICATIONSTODAY", {}},
      {"npn_" + std::string(36, 'a'), {}},
      {"ghp_" + std::string("A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"), {}},
  };
  for (const auto& c : cases) {
    const std::u16string line = u16(c.line);
    std::vector<std::u16string> want;
    for (const std::string& secret : c.secrets) want.push_back(u16(secret));
    EXPECT_EQ(reported(nearPrefixSecrets(line), line), want) << c.line;
  }
}

TEST(CutShortSecrets, AKeyCutByOneMisreadSignIsOneSecret) {
  const struct {
    const char* line;
    std::vector<const char*> secrets;
  } cases[] = {
      // An AWS secret key with one glyph read as a comma, a quote or a colon.
      {"aws_secret=wJalrXUtnFEMI/K7MDENG,bPxRfiCYEXAMPLEKEY",
       {"wJalrXUtnFEMI/K7MDENG,bPxRfiCYEXAMPLEKEY"}},
      {"key wJalrXUtnFEMI/K7MDENG'bPxRfiCYEXAMPLEKEY here",
       {"wJalrXUtnFEMI/K7MDENG'bPxRfiCYEXAMPLEKEY"}},
      {"q8Fh2LmN0pRsTuVwXyZ1:Mn4Bv6Cx8Za0Sd2Fg4Hj", {"q8Fh2LmN0pRsTuVwXyZ1:Mn4Bv6Cx8Za0Sd2Fg4Hj"}},
      // Lists, files, hosts and sentences: a space beside the sign, a short part, no randomness.
      {"wJalrXUtnFEMI/K7MDENG, bPxRfiCYEXAMPLEKEY", {}},
      {"3f2a9c8d1e0b4a7c5d6e7f8091a2b3c4.png", {}},
      {"a1b2c3d4e5f6g7h8.cloudfront.net", {}},
      {"deadbeefdeadbeef,deadbeefdeadbeef", {}},
      {"The_quick_brown_fox_jumps,over_the_lazy_dog_again", {}},
  };
  for (const auto& c : cases) {
    const std::u16string line = u16(c.line);
    std::vector<std::u16string> want;
    for (const char* secret : c.secrets) want.push_back(u16(secret));
    EXPECT_EQ(reported(cutShortSecrets(line), line), want) << c.line;
  }
}

// The whole detector: a mangled secret is one "secret" hit of the value; ordinary screens' lines
// (code without secrets, settings, chat, documents) give no secret at all.
TEST(FindSensitiveWithRecall, MangledSecretsAreFoundAndOrdinaryLinesStayClean) {
  const Tables tables{buildPatterns(), DataDetector(), {}};
  const auto secrets = [&](const std::string& line) {
    const std::u16string text = u16(line);
    std::vector<std::u16string> found;
    for (const Match& m : findSensitive(tables, text)) {
      if (m.kind == "secret") {
        found.emplace_back(text.substr(static_cast<std::size_t>(m.range.location),
                                       static_cast<std::size_t>(m.range.length)));
      }
    }
    return found;
  };
  EXPECT_EQ(secrets("AWS ACCESS KEY ID=AKTAIOSFODNN7EXAMPLE"),
            std::vector<std::u16string>{u"AKTAIOSFODNN7EXAMPLE"});
  EXPECT_EQ(secrets("export GITHUB TOKEN=gbp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"),
            std::vector<std::u16string>{u"gbp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"});
  for (const char* line : {
           "const tokenizer = new BertWordPiece2Tokenizer(vocab);",
           "for (const [key, value] of Object.entries(settings2024Defaults)) {",
           "git commit -m \"Fix key handling in parser\" # 3f2a9c8 on main",
           "Password must be at least 12 characters, with a digit and a symbol.",
           "Auto-lock after: 5 minutes    Key repeat rate: 30/s    Theme: Dark",
           "민수: 내일 회의 몇 시야? 토큰 만료는 2024-11-05 14:30 이후야",
           "API reference v2.3.1 — see docs/api-keys/rotation-guide.md",
           "sha256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
           "ASSIGNED ENGINEERS: KIM, LEE2, PARK",
       }) {
    EXPECT_EQ(secrets(line), std::vector<std::u16string>{}) << line;
  }
}

}  // namespace
}  // namespace otter::detect
