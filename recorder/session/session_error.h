// The recorder's own failures: a code and the description the parent is shown.
#pragma once

#include <string>

namespace otter::recorder {

struct SessionError {
  int code = 0;
  std::string description;

  friend bool operator==(const SessionError&, const SessionError&) = default;
};

}  // namespace otter::recorder
