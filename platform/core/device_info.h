// A capture device as the parent sees it: the id that selects it and the name a user reads.
#pragma once

#include <string>

namespace otter::platform {

struct DeviceInfo {
  std::string id;
  std::string name;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace otter::platform
