// Input devices for tests: FIFOs that stand in for device nodes (answering the device questions
// through emulated_evdev.cpp) and the records a keyboard or a mouse sends.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/file_descriptor.h"
#include "tests/support/emulated_evdev.h"
#include "tests/support/seen_input.h"

namespace otter::testing {

using platform::FileDescriptor;

// The keys of a typing keyboard and the buttons of a mouse, as devices announce them.
inline const std::vector<int> kKeyboardCodes = {
    KEY_ESC,  KEY_1,         KEY_4,       KEY_Q,        KEY_W,         KEY_E,       KEY_R,
    KEY_T,    KEY_Y,         KEY_U,       KEY_I,        KEY_O,         KEY_P,       KEY_A,
    KEY_S,    KEY_D,         KEY_F,       KEY_G,        KEY_H,         KEY_J,       KEY_K,
    KEY_L,    KEY_Z,         KEY_X,       KEY_C,        KEY_V,         KEY_B,       KEY_N,
    KEY_M,    KEY_ENTER,     KEY_SPACE,   KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_LEFTALT, KEY_LEFTMETA,
    KEY_LEFT, KEY_SEMICOLON, KEY_CAPSLOCK};
inline const std::vector<int> kMouseCodes = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};

inline input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  // Stamped in the order made, as the kernel stamps a device's events.
  static std::atomic<long> clock{0};
  const long now = ++clock;
  input_event made{};
  made.input_event_sec = now / 1000000;
  made.input_event_usec = now % 1000000;
  made.type = type;
  made.code = code;
  made.value = value;
  return made;
}
inline input_event key(std::uint16_t code, std::int32_t value) {
  return record(EV_KEY, code, value);
}
inline input_event report() {
  return record(EV_SYN, SYN_REPORT, 0);
}

// A key tapped with `held` down around it, pressed in order and released in reverse.
inline std::vector<input_event> chord(const std::vector<std::uint16_t>& held, std::uint16_t code) {
  std::vector<input_event> records;
  for (const auto modifier : held) records.insert(records.end(), {key(modifier, 1), report()});
  records.insert(records.end(), {key(code, 1), report(), key(code, 0), report()});
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    records.insert(records.end(), {key(*it, 0), report()});
  }
  return records;
}

inline std::vector<input_event> click(std::uint16_t button) {
  return {key(button, 1), report(), key(button, 0), report()};
}

// A device node stood in for by a FIFO: the test holds its writing end, as the kernel would.
class FakeDevice {
 public:
  // Made at `path`; announced as a device with `codes` unless there are none (then the reader
  // cannot ask it what it is).
  FakeDevice(const std::filesystem::path& path, const std::vector<int>& codes = {}) : path_(path) {
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.string());
    // Read and write: open at once, and the FIFO has a writer until close().
    writer_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!codes.empty()) emulated_ = std::make_unique<EmulatedEvdevDevice>(path, codes);
  }
  ~FakeDevice() {
    emulated_.reset();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  void moveTo(const std::filesystem::path& path) {
    std::filesystem::rename(path_, path);
    path_ = path;
  }
  void send(const std::vector<input_event>& records) {
    sendBytes(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(input_event));
  }
  void sendBytes(const char* bytes, std::size_t size) {
    ASSERT_EQ(::write(writer_.get(), bytes, size), static_cast<ssize_t>(size));
  }
  // Until the reader has taken everything sent.
  bool waitUntilRead() const {
    return eventually([&] {
      int unread = 0;
      return ::ioctl(writer_.get(), FIONREAD, &unread) == 0 && unread == 0;
    });
  }
  // The device goes, as an unplugged one does.
  void unplug() {
    emulated_.reset();
    writer_.reset();
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
  FileDescriptor writer_;
  std::unique_ptr<EmulatedEvdevDevice> emulated_;
};

}  // namespace otter::testing
