// The two back ends behind DataDetector; private to platform/.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/text/data_detector.h"

struct psl_ctx_st;

namespace otter::platform::detail {

// Links of our own kinds: "scheme://..." and "mailto:..." URLs, e-mail addresses (scheme
// "mailto"), "www." hosts and bare host names ending in a public suffix (scheme "http").
class LinkFinder {
 public:
  LinkFinder();  // throws std::runtime_error when no public suffix list can be loaded
  ~LinkFinder();
  LinkFinder(LinkFinder&&) noexcept;
  LinkFinder& operator=(LinkFinder&&) noexcept;

  std::vector<DataDetectorResult> find(std::u16string_view text) const;

 private:
  struct PslFree {
    void operator()(psl_ctx_st* ctx) const;
  };
  std::unique_ptr<psl_ctx_st, PslFree> ownedList_;  // only when the built-in list is absent
  const psl_ctx_st* list_ = nullptr;
};

// Korean phone numbers through libphonenumber (region KR, leniency VALID).
class PhoneNumberFinder {
 public:
  PhoneNumberFinder();
  std::vector<DataDetectorResult> find(std::u16string_view text) const;
};

}  // namespace otter::platform::detail
