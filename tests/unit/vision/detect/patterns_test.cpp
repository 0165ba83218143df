#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "vision/detect/sensitive.h"

namespace otter::detect {
namespace {

std::string utf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

const std::vector<Pattern>& catalogue() {
  static const std::vector<Pattern> rows = buildPatterns();
  return rows;
}

// The spans one catalogue row reports on its own: group 1 when it took part, else the whole
// match, kept only if the row's validator accepts it.
std::vector<std::string> reported(std::size_t row, const std::string& line) {
  const Pattern& pattern = catalogue().at(row - 1);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.regex->matcher(text, status));
  std::vector<std::string> spans;
  while (matcher->find(status)) {
    int32_t start = matcher->start(status);
    int32_t end = matcher->end(status);
    if (matcher->groupCount() >= 1 && matcher->start(1, status) >= 0) {
      start = matcher->start(1, status);
      end = matcher->end(1, status);
    }
    const std::u16string_view span(reinterpret_cast<const char16_t*>(text.getBuffer()) + start,
                                   static_cast<std::size_t>(end - start));
    if (pattern.validate != nullptr && !pattern.validate(span)) continue;
    spans.push_back(utf8(span));
  }
  EXPECT_TRUE(U_SUCCESS(status));
  return spans;
}

TEST(CatalogueTest, HasNineteenRowsWithKindsInPriorityOrder) {
  std::vector<std::string> kinds;
  for (const Pattern& row : catalogue()) kinds.push_back(row.kind);
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"secret", "secret", "secret", "secret", "secret", "secret",
                                      "secret", "secret", "secret", "secret", "secret", "secret",
                                      "secret", "rrn", "bizno", "card", "email", "phone", "ip"}));
  for (std::size_t i = 0; i < catalogue().size(); ++i) {
    const bool hasValidator = catalogue()[i].validate != nullptr;
    EXPECT_EQ(hasValidator, i == 12 || i == 15) << "row " << i + 1;
  }
}

struct RowCase {
  std::size_t row;
  std::string line;
  std::vector<std::string> expected;
};

void PrintTo(const RowCase& c, std::ostream* os) {
  *os << "row " << c.row << ": " << c.line;
}

class CatalogueRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(CatalogueRowTest, ReportsExpectedSpans) {
  EXPECT_EQ(reported(GetParam().row, GetParam().line), GetParam().expected);
}

const std::string kJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
const std::string kAlnum36 = "R7kQ2mX9pL4vN8tB3wZ6yH1cJ5fG0sDaEuIo";

INSTANTIATE_TEST_SUITE_P(
    Rows, CatalogueRowTest,
    testing::Values(
        // 1: PEM private-key opening line.
        RowCase{1, "-----BEGIN RSA PRIVATE KEY-----", {"-----BEGIN RSA PRIVATE KEY-----"}},
        RowCase{1, "x-----BEGIN PRIVATE KEY-----x", {"-----BEGIN PRIVATE KEY-----"}},
        RowCase{1, "-----BEGIN OPENSSH PRIVATE KEY-----", {"-----BEGIN OPENSSH PRIVATE KEY-----"}},
        RowCase{1, "-----BEGIN PUBLIC KEY-----", {}},
        RowCase{1, "-----BEGIN rsa PRIVATE KEY-----", {}},
        // 2: JSON Web Token.
        RowCase{2, "Bearer " + kJwt, {kJwt}}, RowCase{2, "eyJabcdefg.eyJabcdefg.abcdefg", {}},
        RowCase{2, "x" + kJwt, {}},
        // 3: hyphen-style key prefixes.
        RowCase{
            3, "sk-ant-api03-abcdefghijklmnopqrstuvwx", {"sk-ant-api03-abcdefghijklmnopqrstuvwx"}},
        RowCase{3, "key sk-proj-ABCDEFGHIJ1234567890abcd.", {"sk-proj-ABCDEFGHIJ1234567890abcd"}},
        RowCase{3, "pk-live_abcdefghij1234567890", {"pk-live_abcdefghij1234567890"}},
        RowCase{3, "rk-abcdefghij1234567890", {"rk-abcdefghij1234567890"}},
        RowCase{3, "sk-abcdefghij123456789", {}},  // 19 characters
        RowCase{3, "ask-abcdefghij1234567890abc", {}}, RowCase{3, "tk-abcdefghij1234567890abc", {}},
        // 4: Stripe underscore keys.
        RowCase{4, "sk_live_4eC39HqLyjWDarjtT1zdp7dc", {"sk_live_4eC39HqLyjWDarjtT1zdp7dc"}},
        RowCase{4, "rk_test_abcdefghij123456", {"rk_test_abcdefghij123456"}},
        RowCase{4, "sk_live_abcdefghij12345", {}}, RowCase{4, "sk_prod_abcdefghij1234567890", {}},
        // 5: GitHub tokens.
        RowCase{5, "ghp_" + kAlnum36, {"ghp_" + kAlnum36}},
        RowCase{5, "ghr_" + kAlnum36.substr(0, 30), {"ghr_" + kAlnum36.substr(0, 30)}},
        RowCase{5, "ghp_" + kAlnum36.substr(0, 29), {}}, RowCase{5, "ghx_" + kAlnum36, {}},
        RowCase{5, "github_pat_11ABCDEFG_" + kAlnum36, {"github_pat_11ABCDEFG_" + kAlnum36}},
        RowCase{5, "github_pat_" + kAlnum36, {}},
        // 6: AWS access key IDs.
        RowCase{6, "AKIAIOSFODNN7EXAMPLE", {"AKIAIOSFODNN7EXAMPLE"}},
        RowCase{6, "id=ASIAY34FZKBOKMUTVV7A;", {"ASIAY34FZKBOKMUTVV7A"}},
        RowCase{6, "AKIAIOSFODNN7EXAMPLEX", {}}, RowCase{6, "AKIAIOSFODNN7exampl", {}},
        // 7: Google API keys.
        RowCase{
            7, "AIza" + kAlnum36.substr(0, 33) + "-_", {"AIza" + kAlnum36.substr(0, 33) + "-_"}},
        RowCase{7, "AIza" + kAlnum36.substr(0, 34), {}}, RowCase{7, "AIza" + kAlnum36, {}},
        // 8: Slack tokens.
        RowCase{8, "xoxb-1234567890-abcdef", {"xoxb-1234567890-abcdef"}},
        RowCase{8, "xoxc-1234567890-abcdef", {}}, RowCase{8, "xoxp-123456789", {}},
        // 9: GitLab personal access tokens.
        RowCase{9, "glpat-abcdefghij_-klmnopqr", {"glpat-abcdefghij_-klmnopqr"}},
        RowCase{9, "glpat-abcdefghijklmnopqrs", {}},
        // 10: npm tokens.
        RowCase{10, "npm_" + kAlnum36, {"npm_" + kAlnum36}},
        RowCase{10, "npm_" + kAlnum36.substr(0, 35), {}}, RowCase{10, "npm_" + kAlnum36 + "X", {}},
        // 11: value assigned to a credential-like name.
        RowCase{11, "api_key: 'abcdef'", {"abcdef"}}, RowCase{11, "API-KEY=abcdef", {"abcdef"}},
        RowCase{11, "password = hunter2!", {"hunter2!"}},
        RowCase{11, "\"client_secret\": \"q1w2e3r4\",", {"q1w2e3r4"}},
        RowCase{11, "pass: hunter22", {"hunter22"}},
        RowCase{11, "Passphrase=correcthorse", {"correcthorse"}},
        RowCase{11, "api_key: 'abcde'", {}}, RowCase{11, "passport: 123456", {}},
        RowCase{11, "token=abc password: secret1", {"secret1"}},
        // 11: after an HTTP authentication scheme word the credential is the value.
        RowCase{11, "Authorization: Bearer 9f8a7c6d5e4b3a21", {"9f8a7c6d5e4b3a21"}},
        RowCase{11, "authorization: bearer\t9f8a7c6d5e4b", {"9f8a7c6d5e4b"}},
        RowCase{11, "Authorization: Basic dXNlcjpwYXNzd29yZA==", {"dXNlcjpwYXNzd29yZA=="}},
        RowCase{11, "\"Authorization\": \"Basic YWxpY2U6czNjcjN0\",", {"YWxpY2U6czNjcjN0"}},
        RowCase{11, "Authorization: token ghp_abcdef", {"ghp_abcdef"}},
        RowCase{11, "Authorization: Bearer", {}}, RowCase{11, "Authorization: Bearer \"", {}},
        RowCase{11, "Authorization: DIGEST", {}},
        RowCase{11,
                "Authorization: Digest username=\"ops\", nonce=\"dcd98b\", "
                "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc\"",
                {"6629fae49393a05397450978507c4ef1"}},
        RowCase{11, "Authorization: Digest username=\"ops\", realm=\"x\"", {}},
        RowCase{11, "Authorization: Bearer abc", {}},
        RowCase{11, "token: Bearerish1", {"Bearerish1"}},
        RowCase{11, "password = Tokens123", {"Tokens123"}},
        RowCase{11, "auth: Basic-realm1", {"Basic-realm1"}},
        // 12: password in a URL with user information.
        RowCase{12, "postgres://admin:s3cr3t@db.example.com/app", {"s3cr3t"}},
        RowCase{12, "HTTPS://User:Pa55word@example.com", {"Pa55word"}},
        RowCase{12, "https://user@example.com/path", {}},
        RowCase{12, "https://user:ab@example.com", {}},
        // 13: long base64-like run that looks random.
        RowCase{13, "x9Kd2LmQ8vT4rN7pZ1wY6bH3cJ5fG0sA==", {"x9Kd2LmQ8vT4rN7pZ1wY6bH3cJ5fG0sA=="}},
        RowCase{13, "abcdefghijklmnopqrstuvwxyzabcdefgh", {}},
        RowCase{13, "x9Kd2LmQ8vT4rN7pZ1wY6bH3cJ5fG0s", {}},  // 31 characters
        // 14: resident registration number.
        RowCase{14, "900101-1234567", {"900101-1234567"}},
        RowCase{14, "900101 - 2234567", {"900101 - 2234567"}}, RowCase{14, "900101-9234567", {}},
        RowCase{14, "900101-0234567", {}}, RowCase{14, "900101  -  1234567", {}},
        // 15: business registration number.
        RowCase{15, "123-45-67890", {"123-45-67890"}}, RowCase{15, "1123-45-67890", {}},
        // 16: card number with a Luhn check digit.
        RowCase{16, "4539 5787 6362 1486", {"4539 5787 6362 1486"}},
        RowCase{16, "4539-5787-6362-1486", {"4539-5787-6362-1486"}},
        RowCase{16, "4539578763621487", {}},
        // 17: e-mail address.
        RowCase{17, "mail john.doe+tag@example.co.kr now", {"john.doe+tag@example.co.kr"}},
        RowCase{17, "foo@bar", {}},
        // 18: Korean phone number.
        RowCase{18, "010-1234-5678", {"010-1234-5678"}},
        RowCase{18, "+82 10-1234-5678", {}},  // "+82 10" drops the leading 0
        RowCase{18, "+82 010-1234-5678", {"+82 010-1234-5678"}},
        RowCase{18, "02.123.4567", {"02.123.4567"}}, RowCase{18, "080-123-4567", {}},
        // 19: IPv4 address.
        RowCase{19, "host 192.168.0.1:80", {"192.168.0.1"}}, RowCase{19, "256.1.1.1", {}},
        RowCase{19, "1.2.3", {}}));

}  // namespace
}  // namespace otter::detect
