#include <libpsl.h>

#include <stdexcept>

#include "platform/text/public_suffixes.h"

namespace otter::platform {

void PublicSuffixList::Free::operator()(psl_ctx_st* list) const {
  psl_free(list);
}

PublicSuffixList::PublicSuffixList() {
  list_ = psl_builtin();
  if (list_ == nullptr) {
    owned_.reset(psl_latest(nullptr));
    list_ = owned_.get();
  }
  if (list_ == nullptr) throw std::runtime_error("no public suffix list");
}

PublicSuffixList::~PublicSuffixList() = default;
PublicSuffixList::PublicSuffixList(PublicSuffixList&&) noexcept = default;
PublicSuffixList& PublicSuffixList::operator=(PublicSuffixList&&) noexcept = default;

bool PublicSuffixList::isIcannSuffix(const std::string& domain) const {
  return psl_is_public_suffix2(list_, domain.c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

}  // namespace otter::platform
