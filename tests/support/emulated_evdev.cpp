#include "tests/support/emulated_evdev.h"

#include <dlfcn.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace otter::testing {
namespace {

struct Emulated {
  std::bitset<KEY_CNT> keys;
  std::bitset<KEY_CNT> held;
};

// Files by device and inode, so that any descriptor of them is recognised.
using FileId = std::pair<std::uint64_t, std::uint64_t>;

std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}
std::map<FileId, Emulated>& registry() {
  static std::map<FileId, Emulated> devices;
  return devices;
}

FileId idOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {status.st_dev, status.st_ino};
}

std::bitset<KEY_CNT> bitsOf(const std::vector<int>& codes) {
  std::bitset<KEY_CNT> bits;
  for (const int code : codes) bits.set(static_cast<std::size_t>(code));
  return bits;
}

int copyBits(const std::bitset<KEY_CNT>& bits, void* argument, unsigned size) {
  auto* bytes = static_cast<unsigned char*>(argument);
  std::memset(bytes, 0, size);
  const unsigned filled = std::min<unsigned>(size, (KEY_CNT + 7) / 8);
  for (unsigned code = 0; code < filled * 8; ++code) {
    if (bits.test(code)) bytes[code / 8] |= static_cast<unsigned char>(1u << (code % 8));
  }
  return static_cast<int>(filled);
}

// The answer for an emulated device; nothing for other descriptors.
std::optional<int> answer(int fd, unsigned long request, void* argument) {
  if (_IOC_TYPE(request) != 'E') return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  const std::lock_guard lock(registryLock());
  const auto found = registry().find({status.st_dev, status.st_ino});
  if (found == registry().end()) return std::nullopt;
  const Emulated& device = found->second;
  const unsigned number = _IOC_NR(request);
  const unsigned size = _IOC_SIZE(request);
  if (number == _IOC_NR(EVIOCSCLOCKID)) return 0;
  if (number == _IOC_NR(EVIOCGKEY(0))) return copyBits(device.held, argument, size);
  if (number == _IOC_NR(EVIOCGBIT(0, 0))) {
    std::bitset<KEY_CNT> types;
    types.set(EV_SYN);
    types.set(EV_KEY);
    if (device.keys.test(BTN_LEFT)) types.set(EV_REL);
    return copyBits(types, argument, size);
  }
  if (number == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) return copyBits(device.keys, argument, size);
  if (number > _IOC_NR(EVIOCGBIT(0, 0)) && number < _IOC_NR(EVIOCGBIT(EV_MAX + 1, 0))) {
    return copyBits({}, argument, size);
  }
  errno = EINVAL;
  return -1;
}

}  // namespace

EmulatedEvdevDevice::EmulatedEvdevDevice(const std::filesystem::path& path,
                                         const std::vector<int>& codes)
    : id_(idOf(path)) {
  const std::lock_guard lock(registryLock());
  registry()[id_] = Emulated{.keys = bitsOf(codes), .held = {}};
}

EmulatedEvdevDevice::~EmulatedEvdevDevice() {
  const std::lock_guard lock(registryLock());
  registry().erase(id_);
}

void EmulatedEvdevDevice::hold(const std::vector<int>& codes) {
  const std::lock_guard lock(registryLock());
  registry()[id_].held = bitsOf(codes);
}

}  // namespace otter::testing

// Takes the place of the C library's ioctl in the test binary (the sanitizers' own is weak).
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (const auto answered = otter::testing::answer(fd, request, argument)) return *answered;
  using Ioctl = int (*)(int, unsigned long, ...);
  static const auto real = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, argument);
}
