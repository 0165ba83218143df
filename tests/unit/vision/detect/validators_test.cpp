#include <gtest/gtest.h>

#include <string>

#include "vision/detect/sensitive.h"

namespace otter::detect {
namespace {

struct ValidatorCase {
  const char* name;
  std::u16string text;
  bool expected;
};

class LooksRandomTest : public testing::TestWithParam<ValidatorCase> {};

TEST_P(LooksRandomTest, Decides) {
  EXPECT_EQ(looksRandom(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LooksRandomTest,
    testing::Values(
        // 16 distinct characters twice each: exactly 4.0 bits.
        ValidatorCase{"Entropy4Accepted", u"abcdefgh12345678abcdefgh12345678", true},
        // 15 distinct characters (one of them three times): below 4.0.
        ValidatorCase{"Distinct15Rejected", u"abcdefgh1234567aabcdefgh1234567a", false},
        ValidatorCase{"MixedCaseNoDigitRejected", u"aBcDeFgHiJkLmNoPqRsTuVwXyZaBcDeFgHiJkLmN",
                      false},
        ValidatorCase{"DigitsOnlyRejected", u"1234567890918273645501928374650192837465", false},
        ValidatorCase{"UpperAndDigitsAccepted", u"Q7W8E9R0T1Y2U3I4O5P6A7S8D9F0G1H2", true},
        ValidatorCase{"RealisticTokenAccepted", u"x9Kd2LmQ8vT4rN7pZ1wY6bH3cJ5fG0sA", true},
        ValidatorCase{"RepetitiveIdentifierRejected", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", false},
        // Non-ASCII digits and letters count by their Unicode classes.
        ValidatorCase{"FullwidthDigitCounts", u"abcdefghijklmnop\uFF11abcdefghijklmnop", true},
        ValidatorCase{"Empty", u"", false}),
    [](const auto& info) { return info.param.name; });

TEST(LooksRandomTest, CountsGraphemeClustersNotCodePoints) {
  // 16 distinct letter+accent clusters twice each: 4.0 bits per cluster. Counted per code
  // point the shared accent would dominate (3.0 bits) and the text would be rejected.
  std::u16string text;
  for (int round = 0; round < 2; ++round) {
    for (char16_t base : std::u16string_view(u"abcdefgh12345678")) {
      text.push_back(base);
      text.push_back(u'\u0301');
    }
  }
  EXPECT_TRUE(looksRandom(text));
}

class LuhnTest : public testing::TestWithParam<ValidatorCase> {};

TEST_P(LuhnTest, Decides) {
  EXPECT_EQ(luhn(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LuhnTest,
    testing::Values(ValidatorCase{"Plain", u"4539578763621486", true},
                    ValidatorCase{"Spaces", u"4539 5787 6362 1486", true},
                    ValidatorCase{"Hyphens", u"4539-5787-6362-1486", true},
                    ValidatorCase{"WrongCheckDigit", u"4539578763621487", false},
                    ValidatorCase{"Twelve", u"123456789015", false},  // valid check digit
                    ValidatorCase{"Twenty", u"12345678901234567894", false},
                    ValidatorCase{"Thirteen", u"4222222222222", true},
                    ValidatorCase{"NineteenWrongCheckDigit", u"6011000990139424000", false},
                    ValidatorCase{"NineteenValid", u"4111111111111111110", true},
                    ValidatorCase{"Amex15", u"378282246310005", true},
                    ValidatorCase{"FullwidthDigits",
                                  u"\uFF14\uFF15\uFF13\uFF19\uFF15\uFF17\uFF18\uFF17\uFF16\uFF13"
                                  u"\uFF16\uFF12\uFF11\uFF14\uFF18\uFF16",
                                  true},
                    ValidatorCase{"NoDigits", u"abcd", false}),
    [](const auto& info) { return info.param.name; });

TEST(LuhnTest, TwelveAndTwentyDigitSequencesHaveValidCheckDigits) {
  // Guards the length cases above: they fail on length, not on the checksum.
  const auto checksumOk = [](std::u16string_view digits) {
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      int d = digits[digits.size() - 1 - i] - u'0';
      if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
      sum += d;
    }
    return sum % 10 == 0;
  };
  EXPECT_TRUE(checksumOk(u"123456789015"));
  EXPECT_TRUE(checksumOk(u"12345678901234567894"));
  EXPECT_FALSE(checksumOk(u"6011000990139424000"));
}

TEST(CountNumericTest, CountsUnicodeNumericCharacters) {
  EXPECT_EQ(countNumeric(u"010-1234-5678"), 11u);
  EXPECT_EQ(countNumeric(u"\uFF10\uFF11\uFF10 \u0661\u0662"), 5u);
  EXPECT_EQ(countNumeric(u"phone"), 0u);
}

}  // namespace
}  // namespace otter::detect
