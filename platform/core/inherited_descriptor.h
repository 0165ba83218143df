// Descriptors a process may inherit from its parent beyond the standard three.
#pragma once

namespace otter::platform {

// Keeps `fd` from being handed out by a later open: when the parent did not pass it open, a
// read-only /dev/null takes its place, so writes to it fail instead of landing in whatever file
// or connection the process would otherwise get that number for. Call before anything opens.
void holdInheritedDescriptor(int fd);

}  // namespace otter::platform
