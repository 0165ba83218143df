#include "platform/input/evdev_input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/file_descriptor.h"
#include "tests/support/emulated_evdev.h"
#include "tests/support/fake_evdev_device.h"
#include "tests/support/seen_input.h"
#include "tests/support/temp_directory.h"
#include "tests/support/x_test_server.h"

namespace otter::platform {
namespace {

using namespace std::chrono_literals;
using otter::testing::chord;
using otter::testing::click;
using otter::testing::EmulatedEvdevDevice;
using otter::testing::eventually;
using otter::testing::FakeDevice;
using otter::testing::key;
using otter::testing::kKeyboardCodes;
using otter::testing::kMouseCodes;
using otter::testing::LoopThread;
using otter::testing::record;
using otter::testing::report;
using otter::testing::ScopedVariable;
using otter::testing::SeenInput;
using otter::testing::TempDirectory;

class EvdevInputTest : public ::testing::Test {
 protected:
  void startReading() {
    input_ = std::make_unique<EvdevInput>(devices_.path());
    input_->start(loop_.loop(), seen_.events());
  }
  void TearDown() override {
    if (input_) {
      EXPECT_TRUE(loop_.run([&] { input_->stop(); }));
    }
  }
  // The keys delivered, once there are `count` of them; fails when more or fewer come.
  std::vector<std::string> keys(std::size_t count) {
    EXPECT_TRUE(seen_.waitForKeys(count)) << ::testing::PrintToString(seen_.keys());
    std::this_thread::sleep_for(50ms);  // anything wrongly delivered beyond them
    return seen_.keys();
  }
  std::vector<std::string> buttons(std::size_t count) {
    EXPECT_TRUE(seen_.waitForButtons(count)) << ::testing::PrintToString(seen_.buttons());
    std::this_thread::sleep_for(50ms);
    return seen_.buttons();
  }

  const ScopedVariable layout_{"XKB_DEFAULT_LAYOUT", "us"};
  TempDirectory devices_{"evdev_input"};
  TempDirectory staging_{"evdev_staging"};  // where devices are made before they appear
  LoopThread loop_;
  SeenInput seen_;
  std::unique_ptr<EvdevInput> input_;
};

TEST_F(EvdevInputTest, SeesKeysAndButtonsOnlyOfDevicesItCanReadAndAsk) {
  const struct {
    const char* contents;
    std::function<void(const std::filesystem::path&, std::vector<std::shared_ptr<void>>&)> make;
    bool keys;
    bool buttons;
  } cases[] = {
      {"nothing", [](auto&, auto&) {}, false, false},
      {"a keyboard",
       [](const auto& dir, auto& keep) {
         keep.push_back(std::make_shared<FakeDevice>(dir / "event0", kKeyboardCodes));
       },
       true, false},
      {"a mouse",
       [](const auto& dir, auto& keep) {
         keep.push_back(std::make_shared<FakeDevice>(dir / "event3", kMouseCodes));
       },
       false, true},
      {"a power button and a file that is no device",
       [](const auto& dir, auto& keep) {
         keep.push_back(std::make_shared<FakeDevice>(dir / "event1", std::vector<int>{KEY_POWER}));
         keep.push_back(std::make_shared<FakeDevice>(dir / "event2"));
       },
       false, false},
      {"a keyboard not named event*",
       [](const auto& dir, auto& keep) {
         keep.push_back(std::make_shared<FakeDevice>(dir / "mouse0", kKeyboardCodes));
       },
       false, false},
      {"a dangling link, a socket and a folder, and a mouse",
       [](const auto& dir, auto& keep) {
         std::filesystem::create_symlink(dir / "gone", dir / "event0");
         const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, (dir / "event1").c_str());
         ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(socket);
         std::filesystem::create_directory(dir / "event2");
         keep.push_back(std::make_shared<FakeDevice>(dir / "event9", kMouseCodes));
       },
       false, true},
  };
  for (const auto& c : cases) {
    const TempDirectory dir("evdev_kinds");
    std::vector<std::shared_ptr<void>> keep;
    c.make(dir.path(), keep);
    const EvdevInput input(dir.path());
    EXPECT_EQ(input.seesKeys(), c.keys) << c.contents;
    EXPECT_EQ(input.seesButtons(), c.buttons) << c.contents;
  }
  const EvdevInput missing(devices_ / "no such folder");
  EXPECT_FALSE(missing.seesKeys());
  EXPECT_FALSE(missing.seesButtons());
}

TEST_F(EvdevInputTest, AKeyboardTheUserMayNotReadIsNotSeen) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  FakeDevice keyboard(devices_ / "event0", kKeyboardCodes);
  std::filesystem::permissions(devices_ / "event0", std::filesystem::perms::none);
  EXPECT_FALSE(EvdevInput(devices_.path()).seesKeys());
}

TEST_F(EvdevInputTest, ButtonsAreNumberedAndTheWheelIsNoButton) {
  FakeDevice mouse(devices_ / "event0", kMouseCodes);
  startReading();
  std::vector<input_event> records;
  const auto add = [&](const std::vector<input_event>& more) {
    records.insert(records.end(), more.begin(), more.end());
  };
  add(click(BTN_LEFT));
  add({record(EV_REL, REL_WHEEL, -1), report(), record(EV_REL, REL_X, 5), report()});
  add(click(BTN_RIGHT));
  add({key(BTN_MIDDLE, 1), key(BTN_MIDDLE, 1), key(BTN_MIDDLE, 2), key(BTN_MIDDLE, 0)});
  add({key(BTN_SIDE, 0)});  // a release without a press
  add(click(BTN_SIDE));
  add(click(BTN_EXTRA));
  add(click(BTN_TASK));
  add(click(BTN_TOUCH));    // a touch, not a button
  add(click(BTN_TRIGGER));  // a joystick's
  add(click(BTN_LEFT));
  mouse.send(records);
  const std::vector<std::string> expected{"down 0", "up 0",   "down 1", "up 1",   "down 2",
                                          "up 2",   "down 3", "up 3",   "down 4", "up 4",
                                          "down 7", "up 7",   "down 0", "up 0"};
  EXPECT_EQ(buttons(expected.size()), expected);
  EXPECT_TRUE(seen_.keys().empty());
}

TEST_F(EvdevInputTest, KeysComeWithTheirPlaceModifiersAndUnmodifiedCharacters) {
  FakeDevice keyboard(devices_ / "event0", kKeyboardCodes);
  startReading();
  const struct {
    std::vector<std::uint16_t> held;
    std::uint16_t key;
    std::string expected;
  } cases[] = {
      {{}, KEY_S, "place 1, 's'"},
      {{KEY_LEFTCTRL}, KEY_S, "place 1, control 's'"},
      {{KEY_LEFTSHIFT, KEY_LEFTCTRL}, KEY_4, "place 21, shift control '4'"},
      {{KEY_LEFTSHIFT}, KEY_A, "place 0, shift 'a'"},
      {{KEY_LEFTALT}, KEY_Q, "place 12, option 'q'"},
      {{KEY_LEFTMETA}, KEY_E, "place 14, command 'e'"},
      {{KEY_RIGHTCTRL, KEY_RIGHTSHIFT}, KEY_LEFT, "place 123, shift control ''"},
      {{KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_LEFTMETA},
       KEY_A,
       "place 0, shift control option command 'a'"},
      {{KEY_RIGHTALT}, KEY_E, "place 14, option 'e'"},
      {{}, KEY_ENTER, "place 36, ''"},
      {{}, KEY_ESC, "place 53, ''"},
      {{}, KEY_SPACE, "place 49, ' '"},
      {{}, KEY_SYSRQ, "place none, ''"},
      {{KEY_CAPSLOCK}, KEY_A, "place 0, 'a'"},
  };
  for (const auto& c : cases) keyboard.send(chord(c.held, c.key));
  // Modifier keys and the locks alone (twice, to leave them off) are no presses.
  for (const std::uint16_t alone : {KEY_LEFTCTRL, KEY_RIGHTSHIFT, KEY_LEFTALT, KEY_RIGHTMETA,
                                    KEY_CAPSLOCK, KEY_CAPSLOCK, KEY_NUMLOCK, KEY_NUMLOCK}) {
    keyboard.send(chord({}, alone));
  }
  const auto seen = keys(std::size(cases));
  ASSERT_EQ(seen.size(), std::size(cases)) << ::testing::PrintToString(seen);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], cases[i].expected);
}

TEST_F(EvdevInputTest, ModifiersHeldOnOneKeyboardApplyToKeysOfAnother) {
  FakeDevice laptop(devices_ / "event0", kKeyboardCodes);
  FakeDevice external(devices_ / "event1", kKeyboardCodes);
  startReading();
  laptop.send({key(KEY_LEFTCTRL, 1), report()});
  ASSERT_TRUE(laptop.waitUntilRead());
  external.send(chord({KEY_LEFTCTRL}, KEY_S));  // the external's own control goes up...
  ASSERT_TRUE(external.waitUntilRead());
  external.send(chord({}, KEY_A));  // ...while the laptop's is still down
  ASSERT_TRUE(external.waitUntilRead());
  laptop.send({key(KEY_LEFTCTRL, 0), report()});
  ASSERT_TRUE(laptop.waitUntilRead());
  external.send(chord({}, KEY_A));
  const std::vector<std::string> expected{"place 1, control 's'", "place 0, control 'a'",
                                          "place 0, 'a'"};
  EXPECT_EQ(keys(expected.size()), expected);
}

TEST_F(EvdevInputTest, AutoRepeatsAreMarked) {
  FakeDevice keyboard(devices_ / "event0", kKeyboardCodes);
  startReading();
  keyboard.send({key(KEY_A, 1), report(), key(KEY_A, 2), report(), key(KEY_A, 2), report(),
                 key(KEY_A, 1), report(), key(KEY_A, 0), report()});
  keyboard.send(chord({KEY_LEFTSHIFT}, KEY_A));
  // A control held since before the start repeats: it holds.
  keyboard.send({key(KEY_LEFTCTRL, 2), report(), key(KEY_S, 1), report(), key(KEY_S, 0),
                 key(KEY_LEFTCTRL, 0), report()});
  const std::vector<std::string> expected{"place 0, 'a'",        "place 0, 'a' repeat",
                                          "place 0, 'a' repeat", "place 0, 'a' repeat",
                                          "place 0, shift 'a'",  "place 1, control 's'"};
  EXPECT_EQ(keys(expected.size()), expected);
}

TEST_F(EvdevInputTest, CharactersFollowTheLayoutAndPlacesStay) {
  const struct {
    const char* layout;
    std::vector<std::string> expected;  // Q, Y, A, semicolon
  } cases[] = {
      {"us", {"place 12, 'q'", "place 16, 'y'", "place 0, 'a'", "place 41, ';'"}},
      {"de", {"place 12, 'q'", "place 16, 'z'", "place 0, 'a'", "place 41, 'ö'"}},
      {"fr", {"place 12, 'a'", "place 16, 'y'", "place 0, 'q'", "place 41, 'm'"}},
  };
  for (const auto& c : cases) {
    const ScopedVariable layout("XKB_DEFAULT_LAYOUT", c.layout);
    const TempDirectory dir("evdev_layout");
    FakeDevice keyboard(dir / "event0", kKeyboardCodes);
    SeenInput seen;
    EvdevInput input(dir.path());
    input.start(loop_.loop(), seen.events());
    for (const std::uint16_t code : {KEY_Q, KEY_Y, KEY_A, KEY_SEMICOLON}) {
      keyboard.send(chord({}, code));
    }
    EXPECT_TRUE(seen.waitForKeys(c.expected.size())) << c.layout;
    EXPECT_EQ(seen.keys(), c.expected) << c.layout;
    EXPECT_TRUE(loop_.run([&] { input.stop(); }));
  }
}

TEST_F(EvdevInputTest, RecordsCutAcrossReadsAreWhole) {
  FakeDevice keyboard(devices_ / "event0", kKeyboardCodes);
  startReading();
  const auto records = chord({KEY_LEFTCTRL}, KEY_S);
  const auto* bytes = reinterpret_cast<const char*>(records.data());
  const std::size_t total = records.size() * sizeof(input_event);
  // Pieces that end inside a record, on a record's end and across several records.
  std::size_t at = 0;
  for (const std::size_t piece : {1, 7, 16, 24, 47, 1, 100}) {
    const std::size_t size = std::min(piece, total - at);
    keyboard.sendBytes(bytes + at, size);
    ASSERT_TRUE(keyboard.waitUntilRead());
    at += size;
  }
  keyboard.sendBytes(bytes + at, total - at);
  keyboard.send(chord({}, KEY_A));
  const std::vector<std::string> expected{"place 1, control 's'", "place 0, 'a'"};
  EXPECT_EQ(keys(expected.size()), expected);
}

TEST_F(EvdevInputTest, WhatTheKernelDroppedIsMendedFromTheKeysHeld) {
  const struct {
    const char* what;
    bool canAsk;            // the device tells what it holds
    std::vector<int> held;  // what it holds after the drop
    std::vector<std::string> keys;
    std::vector<std::string> buttons;
  } cases[] = {
      {"control went up unseen", true, {}, {"place 1, 's'"}, {"down 0", "up 0"}},
      {"control stayed down", true, {KEY_LEFTCTRL, BTN_LEFT}, {"place 1, control 's'"}, {"down 0"}},
      {"shift went down unseen", true, {KEY_LEFTSHIFT}, {"place 1, shift 's'"}, {"down 0", "up 0"}},
      {"a device that cannot tell", false, {}, {"place 1, 's'"}, {"down 0", "up 0"}},
  };
  for (const auto& c : cases) {
    const TempDirectory dir("evdev_dropped");
    FakeDevice device(dir / "event0");
    std::unique_ptr<EmulatedEvdevDevice> emulated;
    if (c.canAsk) {
      emulated = std::make_unique<EmulatedEvdevDevice>(
          dir / "event0", std::vector<int>{KEY_S, KEY_LEFTCTRL, KEY_LEFTSHIFT, BTN_LEFT});
    }
    SeenInput seen;
    EvdevInput input(dir.path());
    input.start(loop_.loop(), seen.events());
    device.send({key(KEY_LEFTCTRL, 1), key(BTN_LEFT, 1), report()});
    ASSERT_TRUE(device.waitUntilRead());
    if (emulated) emulated->hold(c.held);
    // What follows the drop up to the end of the frame is stale.
    device.send({record(EV_SYN, SYN_DROPPED, 0), key(KEY_A, 1), key(BTN_RIGHT, 1), report(),
                 key(KEY_S, 1), report(), key(KEY_S, 0), report()});
    EXPECT_TRUE(seen.waitForKeys(c.keys.size())) << c.what;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen.keys(), c.keys) << c.what;
    EXPECT_EQ(seen.buttons(), c.buttons) << c.what;
    EXPECT_TRUE(loop_.run([&] { input.stop(); }));
  }
}

TEST_F(EvdevInputTest, ADeviceThatGoesEndsNothingAndLetsGoOfWhatItHeld) {
  FakeDevice keyboard(devices_ / "event0", kKeyboardCodes);
  FakeDevice other(devices_ / "event1", kKeyboardCodes);
  FakeDevice mouse(devices_ / "event2", kMouseCodes);
  startReading();
  keyboard.send({key(KEY_LEFTCTRL, 1), report()});
  mouse.send({key(BTN_LEFT, 1), report()});
  ASSERT_TRUE(keyboard.waitUntilRead());
  ASSERT_TRUE(mouse.waitUntilRead());
  keyboard.unplug();
  mouse.unplug();
  ASSERT_EQ(buttons(2), (std::vector<std::string>{"down 0", "up 0"}));
  other.send(chord({}, KEY_S));
  EXPECT_EQ(keys(1), std::vector<std::string>{"place 1, 's'"});
}

TEST_F(EvdevInputTest, DevicesThatAppearAreFollowed) {
  startReading();
  // A device node made while it runs, and one replacing another of the same name.
  FakeDevice first(staging_ / "first", kKeyboardCodes);
  first.moveTo(devices_ / "event0");
  first.send(chord({}, KEY_Q));
  ASSERT_TRUE(seen_.waitForKeys(1));
  first.unplug();
  FakeDevice second(staging_ / "second", kKeyboardCodes);
  second.moveTo(devices_ / "event0");
  second.send(chord({}, KEY_W));
  ASSERT_TRUE(seen_.waitForKeys(2));
  // A plain file holding a recording is read to its end.
  const auto records = chord({KEY_LEFTSHIFT}, KEY_E);
  std::ofstream(staging_ / "recording", std::ios::binary)
      .write(reinterpret_cast<const char*>(records.data()),
             static_cast<std::streamsize>(records.size() * sizeof(input_event)));
  std::filesystem::rename(staging_ / "recording", devices_ / "event1");
  const std::vector<std::string> expected{"place 12, 'q'", "place 13, 'w'", "place 14, shift 'e'"};
  EXPECT_EQ(keys(expected.size()), expected);
}

TEST_F(EvdevInputTest, ARefusedNewDeviceIsTriedAgainOnceItMayBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  startReading();
  FakeDevice keyboard(staging_ / "keyboard", kKeyboardCodes);
  std::filesystem::permissions(staging_ / "keyboard", std::filesystem::perms::none);
  keyboard.moveTo(devices_ / "event0");
  std::this_thread::sleep_for(200ms);
  std::filesystem::permissions(devices_ / "event0", std::filesystem::perms::owner_read);
  keyboard.send(chord({}, KEY_A));
  EXPECT_EQ(keys(1), std::vector<std::string>{"place 0, 'a'"});
}

TEST_F(EvdevInputTest, NothingIsDeliveredAfterStopEvenWhatWasAlreadyPosted) {
  FakeDevice keyboard(devices_ / "event0", kKeyboardCodes);
  startReading();
  // The loop is held while the reader posts the key behind it; it then stops the reader before
  // reaching the delivery.
  std::promise<void> go;
  auto released = go.get_future().share();
  loop_.loop().post([this, released] {
    released.wait();
    input_->stop();
  });
  keyboard.send(chord({}, KEY_A));
  ASSERT_TRUE(keyboard.waitUntilRead());
  std::this_thread::sleep_for(200ms);
  go.set_value();
  ASSERT_TRUE(loop_.run([] {}));
  keyboard.send(chord({}, KEY_S));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(loop_.run([] {}));
  EXPECT_TRUE(seen_.keys().empty()) << ::testing::PrintToString(seen_.keys());
}

TEST_F(EvdevInputTest, TheReaderThreadTakesNoSignals) {
  startReading();
  std::optional<std::string> blocked;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    bool reader = false;
    while (std::getline(status, line)) {
      if (line == "Name:\totter.evdev") reader = true;
      if (reader && line.starts_with("SigBlk:")) blocked = line.substr(7);
    }
  }
  ASSERT_TRUE(blocked) << "no thread named otter.evdev";
  const unsigned long long mask = std::stoull(*blocked, nullptr, 16);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGPIPE, SIGCHLD}) {
    EXPECT_TRUE(mask & (1ull << (signal - 1))) << "signal " << signal;
  }
}

}  // namespace
}  // namespace otter::platform
