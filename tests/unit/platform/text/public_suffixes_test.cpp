// The public suffix question as the link finder asks it: ICANN section, no implicit "*" rule.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/public_suffixes.h"

namespace otter::platform {
namespace {

struct SuffixCase {
  const char* domain;
  bool suffix;
};

class PublicSuffixTest : public testing::TestWithParam<SuffixCase> {};

TEST_P(PublicSuffixTest, AnswersForTheIcannSectionOnly) {
  static const PublicSuffixList list;
  EXPECT_EQ(list.isIcannSuffix(GetParam().domain), GetParam().suffix) << GetParam().domain;
}

INSTANTIATE_TEST_SUITE_P(
    Domains, PublicSuffixTest,
    testing::Values(SuffixCase{"kr", true}, SuffixCase{"co.kr", true}, SuffixCase{"com", true},
                    SuffixCase{"ly", true},
                    // Registrable names and hosts are not suffixes.
                    SuffixCase{"naver.com", false}, SuffixCase{"docs.python.org", false},
                    // File extensions and names outside the list: no implicit "*" rule.
                    SuffixCase{"txt", false}, SuffixCase{"jpg", false},
                    SuffixCase{"invalid", false},
                    // A private section entry is not an ICANN suffix.
                    SuffixCase{"github.io", false}));

}  // namespace
}  // namespace otter::platform
