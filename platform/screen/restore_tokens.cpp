#include "platform/screen/restore_tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace otter::platform {

namespace {

constexpr std::size_t kLongestToken = 256;

// Target names come from the recorder (kind and an id); anything else is kept out of the path.
std::string fileNameFor(std::string_view target) {
  std::string name;
  for (const char c : target) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    name += safe ? c : '_';
  }
  return (name.empty() ? std::string("default") : name) + ".token";
}

bool writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

RestoreTokenStore::RestoreTokenStore(std::string directory) : directory_(std::move(directory)) {}

std::optional<RestoreTokenStore> RestoreTokenStore::forUser() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    return RestoreTokenStore(std::string(state) + "/ottercap");
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return RestoreTokenStore(std::string(home) + "/.local/state/ottercap");
  }
  return std::nullopt;
}

bool RestoreTokenStore::plausible(std::string_view token) {
  if (token.empty() || token.size() > kLongestToken) return false;
  for (const char c : token) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::string RestoreTokenStore::pathFor(std::string_view target) const {
  return directory_ + "/" + fileNameFor(target);
}

std::optional<std::string> RestoreTokenStore::load(std::string_view target) const {
  const int fd = ::open(pathFor(target).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes(kLongestToken + 2, '\0');
  std::size_t length = 0;
  while (length < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(length);
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  if (!plausible(bytes)) return std::nullopt;
  return bytes;
}

bool RestoreTokenStore::save(std::string_view target, std::string_view token) const {
  if (!plausible(token)) return false;
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (error) return false;
  const std::string path = pathFor(target);
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The token lets this user's programs skip the chooser: nobody else may read it.
  bool written =
      ::fchmod(fd, 0600) == 0 && writeWhole(fd, std::string(token) + "\n") && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace otter::platform
