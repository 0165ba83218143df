// What the V4L2 back ends share: an owned file descriptor and ioctl retried on EINTR.
#pragma once

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/core/file_descriptor.h"

namespace otter::platform::v4l2 {

using Descriptor = platform::FileDescriptor;

inline int ioctlRetrying(int fd, unsigned long request, void* argument) {
  int result;
  do result = ::ioctl(fd, request, argument);
  while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace otter::platform::v4l2
