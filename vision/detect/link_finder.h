// Links in a line of text, by our own grammar: "scheme://..." and "mailto:..." URLs, e-mail
// addresses, "www." hosts and bare host names ending in a public suffix (docs/detection.md).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text/public_suffixes.h"

namespace otter::detect {

struct Link {
  long long location = 0;  // UTF-16 code units
  long long length = 0;
  std::string scheme;  // lower case; "mailto" for e-mail addresses, "http" for bare hosts
};

class LinkFinder {
 public:
  // Throws std::runtime_error when no public suffix list can be loaded.
  LinkFinder() = default;

  // All links in text order.
  std::vector<Link> find(std::u16string_view text) const;

 private:
  platform::PublicSuffixList suffixes_;
};

}  // namespace otter::detect
