#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <vector>

#include "vision/detect/link_finder.h"

namespace otter::detect {
namespace {

struct Found {
  std::int64_t location;
  std::string text;
  std::string scheme;
  bool operator==(const Found&) const = default;
};

void PrintTo(const Found& l, std::ostream* os) {
  *os << "{@" << l.location << " \"" << l.text << "\" " << l.scheme << "}";
}

std::u16string utf16(const std::string& text) {
  const auto s = icu::UnicodeString::fromUTF8(text);
  return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

std::string utf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

const LinkFinder& finder() {
  static const LinkFinder instance;
  return instance;
}

std::vector<Found> links(const std::string& line) {
  const std::u16string text = utf16(line);
  std::vector<Found> found;
  for (const Link& r : finder().find(text)) {
    found.push_back({r.location,
                     utf8(std::u16string_view(text).substr(static_cast<std::size_t>(r.location),
                                                           static_cast<std::size_t>(r.length))),
                     r.scheme});
  }
  return found;
}

struct LinkCase {
  std::string line;
  std::vector<Found> expected;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.line;
}

class LinkDetectorTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkDetectorTest, FindsExactlyTheExpectedLinks) {
  EXPECT_EQ(links(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Positives, LinkDetectorTest,
    testing::Values(
        LinkCase{"https://example.com/path?q=1#top",
                 {{0, "https://example.com/path?q=1#top", "https"}}},
        LinkCase{"see http://example.com.", {{4, "http://example.com", "http"}}},
        LinkCase{"(https://en.wikipedia.org/wiki/Foo_(bar))",
                 {{1, "https://en.wikipedia.org/wiki/Foo_(bar)", "https"}}},
        LinkCase{"ftp://files.example.org/pub, then", {{0, "ftp://files.example.org/pub", "ftp"}}},
        LinkCase{"git: ssh://git@github.com:22/repo.git",
                 {{5, "ssh://git@github.com:22/repo.git", "ssh"}}},
        LinkCase{"HTTPS://EXAMPLE.COM", {{0, "HTTPS://EXAMPLE.COM", "https"}}},
        LinkCase{"<http://localhost:8080/x>", {{1, "http://localhost:8080/x", "http"}}},
        LinkCase{"mailto:someone@example.com", {{0, "mailto:someone@example.com", "mailto"}}},
        LinkCase{"MAILTO:someone@example.com", {{0, "MAILTO:someone@example.com", "mailto"}}},
        LinkCase{"문의 someone.kim@example.co.kr 로", {{3, "someone.kim@example.co.kr", "mailto"}}},
        LinkCase{"a_b+c@sub.example.org", {{0, "a_b+c@sub.example.org", "mailto"}}},
        LinkCase{"www.naver.com", {{0, "www.naver.com", "http"}}},
        LinkCase{"WWW.NAVER.COM/news", {{0, "WWW.NAVER.COM/news", "http"}}},
        LinkCase{"www.intranet.local/wiki", {{0, "www.intranet.local/wiki", "http"}}},
        LinkCase{"naver.com에서 검색", {{0, "naver.com", "http"}}},
        LinkCase{"검색은naver.com", {{3, "naver.com", "http"}}},
        LinkCase{"Visit example.co.kr:8080/login?next=/home.",
                 {{6, "example.co.kr:8080/login?next=/home", "http"}}},
        LinkCase{"docs.python.org/3/ and github.io",
                 {{0, "docs.python.org/3/", "http"}, {23, "github.io", "http"}}},
        LinkCase{"Naver.com", {{0, "Naver.com", "http"}}},
        LinkCase{"주소: https://example.com/경로。", {{4, "https://example.com/경로", "https"}}},
        LinkCase{"😀 example.com", {{3, "example.com", "http"}}},
        LinkCase{"\"example.com\"", {{1, "example.com", "http"}}},
        LinkCase{"bit.ly/abc", {{0, "bit.ly/abc", "http"}}},
        LinkCase{"api.github.com/repos/main.py", {{0, "api.github.com/repos/main.py", "http"}}},
        LinkCase{"xn--3e0b707e.xn--3e0b707e", {{0, "xn--3e0b707e.xn--3e0b707e", "http"}}}));

INSTANTIATE_TEST_SUITE_P(Negatives, LinkDetectorTest,
                         testing::Values(LinkCase{"report.txt", {}}, LinkCase{"1.5", {}},
                                         LinkCase{"v1.2.3", {}}, LinkCase{"version 2.0.1", {}},
                                         LinkCase{"192.168.0.1", {}}, LinkCase{"co.kr", {}},
                                         LinkCase{"main.py", {}}, LinkCase{"README.md", {}},
                                         LinkCase{"see release-2.14.md", {}},
                                         LinkCase{"archive.zip", {}}, LinkCase{"Hello.World", {}},
                                         LinkCase{"Mr.Kim", {}}, LinkCase{"user@localhost", {}},
                                         LinkCase{"http://", {}}, LinkCase{"http:// x", {}},
                                         LinkCase{"foo.invalid", {}}, LinkCase{"example.comx", {}},
                                         LinkCase{"e.g. this", {}}, LinkCase{"file_name.com", {}},
                                         LinkCase{"www.example", {}}, LinkCase{"std::vector", {}},
                                         LinkCase{"a..com", {}}, LinkCase{"", {}}));

TEST(LinkDetectorLongInputTest, StaysLinearOnPathologicalRuns) {
  // Long runs that used to restart a scan at every character.
  std::string addressLike;
  std::string brackets = "http://a.com/";
  for (int i = 0; i < 20000; ++i) {
    addressLike += "a/";
    brackets += ")";
  }
  EXPECT_TRUE(links(addressLike).empty());
  EXPECT_EQ(links(brackets), (std::vector<Found>{{0, "http://a.com/", "http"}}));
}

}  // namespace
}  // namespace otter::detect
