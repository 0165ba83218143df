// The tracker over a Wayland desktop's monitor: the pointer as the screen-cast stream reports it,
// clicks and keys replayed through input devices emulated below the reader.
#include <linux/input.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "recorder/input/input_tracker.h"
#include "tests/support/fake_evdev_device.h"
#include "tests/support/temp_directory.h"

namespace otter::recorder {
namespace {

using nlohmann::json;
using namespace otter::testing;

// A stream's pointer that the test moves.
class StreamPointer final : public platform::PointerSource {
 public:
  void moveTo(double x, double y) {
    std::lock_guard lock(mutex_);
    position_ = platform::PointerPosition{x, y};
  }
  std::optional<platform::PointerPosition> pointer() const override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  std::optional<platform::CursorShape> cursor() const override { return std::nullopt; }

 private:
  mutable std::mutex mutex_;
  std::optional<platform::PointerPosition> position_;
};

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class WaylandInputTracking : public ::testing::Test {
 protected:
  // The events file so far, read on the loop's thread.
  json events() {
    json read;
    EXPECT_TRUE(loop_.run([&] { read = tracker_->exportEvents(0, 1e12); }));
    return read;
  }
  bool waitFor(const char* list, std::size_t count) {
    return eventually([&] { return events()[list].size() >= count; }, std::chrono::seconds(5));
  }
  void start() {
    monitor_ = platform::createWaylandInputMonitor(pointer_, devices_.path().string());
    tracker_ =
        std::make_unique<InputTracker>(platform::Rect{0, 0, 640, 480}, nullptr, *monitor_, seconds);
    ASSERT_TRUE(loop_.run([&] { tracker_->start(loop_.loop()); }));
  }
  void TearDown() override {
    if (tracker_) {
      EXPECT_TRUE(loop_.run([&] { tracker_->stop(); }));
    }
  }

  const ScopedVariable layout_{"XKB_DEFAULT_LAYOUT", "us"};
  TempDirectory devices_{"wayland_devices"};
  std::shared_ptr<StreamPointer> pointer_ = std::make_shared<StreamPointer>();
  LoopThread loop_;
  std::unique_ptr<platform::InputMonitor> monitor_;
  std::unique_ptr<InputTracker> tracker_;
};

TEST_F(WaylandInputTracking, ClicksLandWhereTheStreamSaysThePointerIsAndShortcutsReadAsOnX11) {
  FakeDevice keyboard(devices_.path() / "event0", kKeyboardCodes);
  FakeDevice mouse(devices_.path() / "event1", kMouseCodes);
  start();
  EXPECT_TRUE(monitor_->seesKeys());
  EXPECT_TRUE(monitor_->seesPointer());

  pointer_->moveTo(320, 120);
  mouse.send(click(BTN_LEFT));
  ASSERT_TRUE(waitFor("clicks", 1));
  pointer_->moveTo(160, 360);
  mouse.send(click(BTN_RIGHT));
  ASSERT_TRUE(waitFor("clicks", 2));
  keyboard.send(chord({KEY_LEFTCTRL}, KEY_S));
  keyboard.send(chord({KEY_LEFTSHIFT, KEY_LEFTCTRL}, KEY_4));
  ASSERT_TRUE(waitFor("shortcuts", 2));

  // The mouse goes mid-run: the keyboard goes on.
  mouse.unplug();
  keyboard.send({key(KEY_A, 1), report(), key(KEY_A, 0), report()});
  ASSERT_TRUE(waitFor("keys", 3));

  const json recorded = events();
  ASSERT_EQ(recorded["clicks"].size(), 2u);
  for (const auto& [index, x, y, button] :
       {std::tuple{0, 0.5, 0.25, 0}, std::tuple{1, 0.25, 0.75, 1}}) {
    const json& click = recorded["clicks"][index];
    EXPECT_EQ(click["x"], x);
    EXPECT_EQ(click["y"], y);
    EXPECT_EQ(click["button"], button);
    ASSERT_TRUE(click.contains("up"));
    EXPECT_GE(click["up"].get<double>(), click["t"].get<double>());
  }
  ASSERT_EQ(recorded["shortcuts"].size(), 2u);
  EXPECT_EQ(recorded["shortcuts"][0]["keys"], json::parse(R"(["⌃","S"])"));
  EXPECT_EQ(recorded["shortcuts"][1]["keys"], json::parse(R"(["⌃","⇧","4"])"));
  EXPECT_EQ(recorded["keys"].size(), 3u) << "modifier keys alone are no key presses";
}

TEST_F(WaylandInputTracking, WithoutReadableDevicesOrAStreamPointerNothingIsMadeUp) {
  pointer_.reset();
  start();
  EXPECT_FALSE(monitor_->seesKeys());
  EXPECT_FALSE(monitor_->seesPointer());
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(loop_.run([&] { tracker_->tick(); }));
  EXPECT_EQ(events(),
            json::parse(R"({"cursor":[],"clicks":[],"keys":[],"cursorKinds":[],"shortcuts":[]})"));
}

}  // namespace
}  // namespace otter::recorder
