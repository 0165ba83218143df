#include "platform/core/inherited_descriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "platform/core/write_all.h"

namespace otter::platform {
namespace {

constexpr int kDescriptor = 3;

// Runs `body` in a child process (descriptors are process-wide) and returns its exit status.
template <typename F>
int inChild(F&& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InheritedDescriptor, AMissingDescriptorIsHeldSoNoFileGetsItAndWritesFail) {
  const int status = inChild([] {
    close(kDescriptor);
    holdInheritedDescriptor(kDescriptor);
    const int file = open("/dev/zero", O_RDONLY);
    if (file == kDescriptor) return 1;  // a later open got the stream's number
    const std::uint8_t byte = 7;
    if (writeAll(kDescriptor, {&byte, 1})) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(InheritedDescriptor, AnOpenDescriptorIsLeftAsItIs) {
  const int status = inChild([] {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return 1;
    // Both ends away from 3 first: the pipe itself may have been given it.
    const int readEnd = fcntl(pipeEnds[0], F_DUPFD, 10);
    if (readEnd < 0 || dup2(pipeEnds[1], kDescriptor) < 0) return 2;
    holdInheritedDescriptor(kDescriptor);
    const std::uint8_t byte = 7;
    if (!writeAll(kDescriptor, {&byte, 1})) return 3;
    std::uint8_t read = 0;
    if (::read(readEnd, &read, 1) != 1 || read != 7) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace otter::platform
