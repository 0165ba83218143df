// The recorder's own failures: the description the parent is shown.
#pragma once

#include <string>

namespace otter::recorder {

struct SessionError {
  std::string description;

  friend bool operator==(const SessionError&, const SessionError&) = default;
};

}  // namespace otter::recorder
