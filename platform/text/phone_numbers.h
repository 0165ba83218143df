// Phone numbers in a line of text, through libphonenumber.
#pragma once

#include <string_view>
#include <vector>

namespace otter::platform {

// Location and length in UTF-16 code units.
struct TextSpan {
  long long location = 0;
  long long length = 0;
};

// Korean phone numbers and foreign ones written with "+" and a country code (region KR,
// leniency VALID), in text order.
class PhoneNumberFinder {
 public:
  PhoneNumberFinder();
  std::vector<TextSpan> find(std::u16string_view text) const;
};

}  // namespace otter::platform
