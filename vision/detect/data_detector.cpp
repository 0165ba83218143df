// DataDetector: links from our own finder and phone numbers from libphonenumber, merged into
// one list in text order.
#include "vision/detect/data_detector.h"

#include <algorithm>

namespace otter::detect {

std::vector<DataDetectorResult> DataDetector::matches(std::u16string_view text) const {
  std::vector<DataDetectorResult> results;
  for (Link& link : links_.find(text))
    results.push_back(
        {DataDetectorResult::Type::link, link.location, link.length, std::move(link.scheme)});
  const std::size_t linkCount = results.size();
  // A number inside a link (a path, a port, a query) belongs to the link, as one result per
  // piece of text.
  for (const platform::TextSpan& phone : phoneNumbers_.find(text)) {
    const auto overlapsLink =
        std::any_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(linkCount),
                    [&](const DataDetectorResult& link) {
                      return phone.location < link.location + link.length &&
                             link.location < phone.location + phone.length;
                    });
    if (!overlapsLink)
      results.push_back(
          {DataDetectorResult::Type::phoneNumber, phone.location, phone.length, std::nullopt});
  }
  std::stable_sort(results.begin(), results.end(),
                   [](const DataDetectorResult& a, const DataDetectorResult& b) {
                     return a.location < b.location;
                   });
  return results;
}

}  // namespace otter::detect
