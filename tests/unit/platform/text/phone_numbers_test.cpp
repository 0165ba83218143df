#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "platform/text/phone_numbers.h"

namespace otter::platform {
namespace {

struct Phone {
  std::int64_t location;
  std::int64_t length;
  bool operator==(const Phone&) const = default;
};

void PrintTo(const Phone& p, std::ostream* os) {
  *os << "{@" << p.location << " +" << p.length << "}";
}

std::vector<Phone> phones(std::u16string_view text) {
  static const PhoneNumberFinder finder;
  std::vector<Phone> found;
  for (const TextSpan& r : finder.find(text)) found.push_back({r.location, r.length});
  return found;
}

struct PhoneCase {
  const char* name;
  std::u16string text;
  std::vector<Phone> expected;
};

class PhoneNumberDetectorTest : public testing::TestWithParam<PhoneCase> {};

TEST_P(PhoneNumberDetectorTest, FindsExpectedNumbers) {
  EXPECT_EQ(phones(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneNumberDetectorTest,
    testing::Values(PhoneCase{"Mobile", u"010-1234-5678", {{0, 13}}},
                    PhoneCase{"Seoul", u"02-123-4567", {{0, 11}}},
                    PhoneCase{"International", u"+82 10 1234 5678", {{0, 16}}},
                    PhoneCase{"Undelimited", u"01012345678", {{0, 11}}},
                    PhoneCase{"Parenthesised", u"(02) 123-4567", {{0, 13}}},
                    PhoneCase{"AfterHangul", u"전화 010-1234-5678", {{3, 13}}},
                    // Each emoji is four UTF-8 bytes but two UTF-16 code units.
                    PhoneCase{"AfterEmoji", u"😀😀010-1234-5678", {{4, 13}}},
                    PhoneCase{"AfterMixedWidths", u"é한😀 02-123-4567 끝", {{5, 11}}},
                    PhoneCase{"Two", u"010-1234-5678 / 02-123-4567", {{0, 13}, {16, 11}}},
                    PhoneCase{"ResidentNumberIsNotAPhone", u"900101-1234567", {}},
                    PhoneCase{"ResidentNumberWithSpaces", u"900101 - 1234567", {}},
                    PhoneCase{"Date", u"2024-01-15", {}}, PhoneCase{"Empty", u"", {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace otter::platform
