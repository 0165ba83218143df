// DataDetector: links from our own finder and phone numbers from libphonenumber, merged into
// one list in text order.
#include "platform/text/data_detector.h"

#include <algorithm>

#include "platform/text/data_detector_finders.h"

namespace otter::platform {

struct DataDetector::Impl {
  detail::LinkFinder links;
  detail::PhoneNumberFinder phoneNumbers;
};

DataDetector::DataDetector() : impl_(std::make_unique<Impl>()) {}
DataDetector::~DataDetector() = default;
DataDetector::DataDetector(DataDetector&&) noexcept = default;
DataDetector& DataDetector::operator=(DataDetector&&) noexcept = default;

std::vector<DataDetectorResult> DataDetector::matches(std::u16string_view text) const {
  std::vector<DataDetectorResult> results = impl_->links.find(text);
  const std::size_t linkCount = results.size();
  // A number inside a link (a path, a port, a query) belongs to the link, as one result per
  // piece of text.
  for (DataDetectorResult& phone : impl_->phoneNumbers.find(text)) {
    const auto overlapsLink =
        std::any_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(linkCount),
                    [&](const DataDetectorResult& link) {
                      return phone.location < link.location + link.length &&
                             link.location < phone.location + phone.length;
                    });
    if (!overlapsLink) results.push_back(std::move(phone));
  }
  std::stable_sort(results.begin(), results.end(),
                   [](const DataDetectorResult& a, const DataDetectorResult& b) {
                     return a.location < b.location;
                   });
  return results;
}

}  // namespace otter::platform
