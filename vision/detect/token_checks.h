// The checks that credential and number formats carry in themselves. Text that passes one was
// very likely read right, which lets a reading be repaired only where a check settles it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace otter::detect {

// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320).
std::uint32_t crc32(std::string_view bytes);

// A CRC-32 written as 6 base62 digits, most significant first, padded with "0". Sources differ
// on the digit order, so both are in use: digits, upper case, lower case ("0-9A-Za-z") and
// digits, lower case, upper case ("0-9a-zA-Z").
enum class Base62Order { upperFirst, lowerFirst };
std::string base62Checksum(std::uint32_t value, Base62Order order);

// The value of one base62 digit in the given order; -1 for any other character.
int base62Digit(char16_t c, Base62Order order);

// The 36 characters after a GitHub classic token's or an npm token's prefix: the last 6 are the
// CRC-32 of the 30 before them, in either digit order.
bool tokenChecksumHolds(std::u16string_view body);

// Base64url without padding (the JSON Web Token alphabet); nothing when the text is not.
std::optional<std::string> decodeBase64Url(std::u16string_view text);

// Base64 with "+" and "/", padded with "=" or not; nothing when the text is not.
std::optional<std::string> decodeBase64(std::u16string_view text);

// A JSON Web Token's header or payload: base64url of a JSON object in UTF-8.
bool isJsonObjectPart(std::u16string_view part);

// Korean resident registration number: 13 digits, the last one the weighted check digit.
// Numbers issued since October 2020 no longer carry it, so failing says nothing.
bool residentNumberCheckHolds(std::u16string_view text);

// Korean business registration number: 10 digits, the last one the weighted check digit.
bool businessNumberCheckHolds(std::u16string_view text);

}  // namespace otter::detect
