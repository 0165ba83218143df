// Links and phone numbers in a line of text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace otter::platform {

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
  DataDetector();  // throws std::runtime_error when the back ends cannot be built
  ~DataDetector();
  DataDetector(DataDetector&&) noexcept;
  DataDetector& operator=(DataDetector&&) noexcept;

  // All results in text order.
  std::vector<DataDetectorResult> matches(std::u16string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace otter::platform
