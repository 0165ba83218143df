#include "platform/core/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

namespace otter::platform {
namespace {

TEST(WriteAll, MoreThanAPipeHoldsArrivesWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::uint8_t> bytes(1 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::uint8_t chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
      received.insert(received.end(), chunk, chunk + n);
  });
  EXPECT_TRUE(writeAll(fds[1], bytes));
  EXPECT_TRUE(writeAll(fds[1], {}));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, bytes);
}

TEST(WriteAll, AGoneReaderOrAClosedDescriptorFails) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const std::vector<std::uint8_t> bytes(16, 1);
  EXPECT_FALSE(writeAll(fds[1], bytes));
  ::close(fds[1]);
  EXPECT_FALSE(writeAll(fds[1], bytes)) << "no longer open";
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace otter::platform
