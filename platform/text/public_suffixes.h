// The public suffix list (libpsl's built-in copy of Debian's list).
#pragma once

#include <memory>
#include <string>

struct psl_ctx_st;

namespace otter::platform {

class PublicSuffixList {
 public:
  PublicSuffixList();  // throws std::runtime_error when no list can be loaded
  ~PublicSuffixList();
  PublicSuffixList(PublicSuffixList&&) noexcept;
  PublicSuffixList& operator=(PublicSuffixList&&) noexcept;

  // Whether a lower-case domain is a suffix of the list's ICANN section, without the implicit
  // "*" rule: "kr" and "co.kr" are, "txt" and "example.com" are not.
  bool isIcannSuffix(const std::string& domain) const;

 private:
  struct Free {
    void operator()(psl_ctx_st* list) const;
  };
  std::unique_ptr<psl_ctx_st, Free> owned_;  // only when the built-in list is absent
  const psl_ctx_st* list_ = nullptr;
};

}  // namespace otter::platform
