#include "platform/core/inherited_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace otter::platform {

void holdInheritedDescriptor(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (placeholder < 0 || placeholder == fd) return;
  ::dup3(placeholder, fd, O_CLOEXEC);
  ::close(placeholder);
}

}  // namespace otter::platform
