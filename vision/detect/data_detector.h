// Links and phone numbers in a line of text, merged into one list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/phone_numbers.h"
#include "vision/detect/link_finder.h"

namespace otter::detect {

struct DataDetectorResult {
  enum class Type { link, phoneNumber };
  Type type = Type::link;
  long long location = 0;  // UTF-16 code units
  long long length = 0;
  // For links: the URL's scheme ("https", "mailto", ...); absent when the result has no URL.
  std::optional<std::string> urlScheme;
};

class DataDetector {
 public:
  // Throws std::runtime_error when the finders cannot be built.
  DataDetector() = default;

  // All results in text order; a number inside a link belongs to the link.
  std::vector<DataDetectorResult> matches(std::u16string_view text) const;

 private:
  LinkFinder links_;
  platform::PhoneNumberFinder phoneNumbers_;
};

}  // namespace otter::detect
