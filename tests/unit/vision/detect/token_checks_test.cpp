#include "vision/detect/token_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace otter::detect {
namespace {

// Real-format tokens: 30 random characters and the base62 CRC-32 of them, in each digit order.
constexpr std::u16string_view kGitHubBody = u"dGlMoiyrlfxX1rTnyFf3vA7NUtFOY64WuYlz";  // 0-9A-Za-z
constexpr std::u16string_view kNpmBody = u"aF0kDQHBwtnOAmp48ddS880t0DnDzA3J1rM2";     // 0-9a-zA-Z

TEST(TokenChecksTest, Crc32IsZlibs) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
}

TEST(TokenChecksTest, Base62ChecksumIsSixDigitsInEitherOrder) {
  EXPECT_EQ(base62Checksum(0, Base62Order::upperFirst), "000000");
  EXPECT_EQ(base62Checksum(61, Base62Order::upperFirst), "00000z");
  EXPECT_EQ(base62Checksum(61, Base62Order::lowerFirst), "00000Z");
  EXPECT_EQ(base62Checksum(62, Base62Order::upperFirst), "000010");
  EXPECT_EQ(base62Checksum(0xFFFFFFFFu, Base62Order::upperFirst), "4gfFC3");
}

TEST(TokenChecksTest, TokenChecksumHoldsOnlyForTheTokenAsIssued) {
  EXPECT_TRUE(tokenChecksumHolds(kGitHubBody));
  EXPECT_TRUE(tokenChecksumHolds(kNpmBody));
  // One look-alike anywhere, in the random part or in the checksum, breaks it.
  for (std::size_t at : {0u, 11u, 29u, 30u, 35u}) {
    std::u16string changed(kGitHubBody);
    changed[at] = changed[at] == u'l' ? u'I' : (changed[at] == u'z' ? u'Z' : u'0');
    EXPECT_FALSE(tokenChecksumHolds(changed)) << at;
  }
  EXPECT_FALSE(tokenChecksumHolds(kGitHubBody.substr(1)));
  EXPECT_FALSE(tokenChecksumHolds(u"abcdefghijklmnopqrstuvwxyz0123456789"));
}

TEST(TokenChecksTest, WebTokenPartsDecodeToJsonObjects) {
  EXPECT_EQ(decodeBase64Url(u"eyJhbGciOiJIUzI1NiJ9"), std::string(R"({"alg":"HS256"})"));
  EXPECT_TRUE(isJsonObjectPart(u"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"));
  EXPECT_TRUE(
      isJsonObjectPart(u"eyJzdWIiOiJtaW5zdS5raW0iLCJyb2xlIjoiYWRtaW4iLCJpYXQiOjE3NjU0MzIxMDB9"));
  // A look-alike (Z for z) leaves bytes that are no JSON; a signature is no JSON either.
  EXPECT_FALSE(isJsonObjectPart(u"eyJhbGciOiJIUZI1NiIsInR5cCI6IkpXVCJ9"));
  EXPECT_FALSE(isJsonObjectPart(u"D_KUNO3uo78l5UTTmh4BU12KnzQgahbE5maqMtwbsiY"));
  EXPECT_FALSE(isJsonObjectPart(u"WzEsMl0"));  // [1,2]: JSON, but not an object
  EXPECT_FALSE(decodeBase64Url(u"eyJhb"));     // a length no encoding gives
  EXPECT_FALSE(decodeBase64Url(u"eyJ+"));      // not the URL alphabet
}

TEST(TokenChecksTest, KoreanNumberCheckDigits) {
  EXPECT_TRUE(residentNumberCheckHolds(u"850912-2001235"));
  EXPECT_FALSE(residentNumberCheckHolds(u"850912-2001234"));
  EXPECT_FALSE(residentNumberCheckHolds(u"850912-200123"));
  EXPECT_TRUE(businessNumberCheckHolds(u"120-81-47521"));
  EXPECT_TRUE(businessNumberCheckHolds(u"220-81-62517"));
  EXPECT_FALSE(businessNumberCheckHolds(u"120-81-47522"));
  EXPECT_FALSE(businessNumberCheckHolds(u"12O-81-47521"));
}

}  // namespace
}  // namespace otter::detect
