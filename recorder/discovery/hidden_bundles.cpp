#include "recorder/discovery/hidden_bundles.h"

#include <algorithm>

namespace otter::recorder {

bool isHiddenBundle(std::string_view bundleIdentifier) {
  return std::find(kHiddenBundles.begin(), kHiddenBundles.end(), bundleIdentifier) !=
         kHiddenBundles.end();
}

}  // namespace otter::recorder
