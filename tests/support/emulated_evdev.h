// Input devices emulated below the evdev reader: files (FIFOs, plain files) that answer the input
// device questions (EVIOCGBIT, EVIOCGKEY, EVIOCSCLOCKID) through ioctl as a device with the given
// keys and buttons would. A test binary that links emulated_evdev.cpp answers them for the files
// registered here and passes every other ioctl on to the C library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace otter::testing {

// While it lives, the file at `path` answers as a device with `codes` (evdev key and button
// codes), holding nothing down until hold() says otherwise. The file is known by its inode, so it
// may be renamed; it must not be deleted before this goes (a new file could get the inode).
class EmulatedEvdevDevice {
 public:
  EmulatedEvdevDevice(const std::filesystem::path& path, const std::vector<int>& codes);
  EmulatedEvdevDevice(const EmulatedEvdevDevice&) = delete;
  EmulatedEvdevDevice& operator=(const EmulatedEvdevDevice&) = delete;
  ~EmulatedEvdevDevice();

  // The keys and buttons the device holds from now on.
  void hold(const std::vector<int>& codes);

 private:
  std::pair<std::uint64_t, std::uint64_t> id_;  // device, inode
};

}  // namespace otter::testing
