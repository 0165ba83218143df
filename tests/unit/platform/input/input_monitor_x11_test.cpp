#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/main_loop.h"
#include "platform/input/input_monitor.h"
#include "tests/support/seen_input.h"
#include "tests/support/x_server_suite.h"
#include "tests/support/x_test_server.h"

// Last: Xlib's headers define macros (None, Bool, KeyPress, ...) that would rename the code above.
#include <X11/Xcursor/Xcursor.h>
#undef CursorShape
#undef KeyPress

namespace otter::platform {
namespace {

using namespace std::chrono_literals;
using otter::testing::eventually;
using otter::testing::findProgram;
using otter::testing::roundTrip;
using otter::testing::XConnection;
using otter::testing::XReply;
using Seen = otter::testing::SeenInput;
using otter::testing::LoopThread;
using otter::testing::ScopedVariable;

// X key codes of the server's evdev keymap (evdev code + 8).
constexpr std::uint8_t kEscape = 9;
constexpr std::uint8_t kFour = 13;
constexpr std::uint8_t kQ = 24;
constexpr std::uint8_t kE = 26;
constexpr std::uint8_t kEnter = 36;
constexpr std::uint8_t kControlL = 37;
constexpr std::uint8_t kA = 38;
constexpr std::uint8_t kS = 39;
constexpr std::uint8_t kShiftL = 50;
constexpr std::uint8_t kShiftR = 62;
constexpr std::uint8_t kAltL = 64;
constexpr std::uint8_t kSpace = 65;
constexpr std::uint8_t kCapsLock = 66;
constexpr std::uint8_t kNumLock = 77;
constexpr std::uint8_t kLevel3 = 92;
constexpr std::uint8_t kControlR = 105;
constexpr std::uint8_t kPrint = 107;
constexpr std::uint8_t kAltR = 108;
constexpr std::uint8_t kLeft = 113;
constexpr std::uint8_t kSuperL = 133;
constexpr std::uint8_t kSuperR = 134;

// Input made with XTest on a connection of the test's own, as another application's would be.
class FakeInput {
 public:
  explicit FakeInput(const std::string& display) : connection_(xcb_connect(display.c_str(), 0)) {
    if (xcb_connection_has_error(c())) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c())).data->root;
    const XReply<xcb_test_get_version_reply_t> version(
        xcb_test_get_version_reply(c(), xcb_test_get_version(c(), 2, 2), nullptr));
    ok_ = version != nullptr;
  }

  bool ok() const { return ok_; }
  xcb_connection_t* connection() const { return connection_.get(); }
  xcb_window_t root() const { return root_; }

  void key(std::uint8_t code, bool down) { fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code); }
  void tap(std::uint8_t code) {
    key(code, true);
    key(code, false);
  }
  // `code` with `held` down around it, pressed in order and released in reverse.
  void chord(const std::vector<std::uint8_t>& held, std::uint8_t code) {
    for (const auto modifier : held) key(modifier, true);
    tap(code);
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, false);
  }
  void click(std::uint8_t button) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
  }
  void warp(int x, int y) {
    xcb_warp_pointer(c(), XCB_WINDOW_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    roundTrip(c());
  }

 private:
  xcb_connection_t* c() const { return connection_.get(); }
  void fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(c(), type, detail, XCB_CURRENT_TIME, root_, 0, 0, 0);
    roundTrip(c());
  }

  XConnection connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  bool ok_ = false;
};

std::unique_ptr<InputMonitor> connect(const std::string& display) {
  auto created = createX11InputMonitor(display);
  if (auto* failure = std::get_if<std::string>(&created)) {
    ADD_FAILURE() << *failure;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<InputMonitor>>(created));
}

struct DestroyXcursorImage {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};
using XcursorImagePtr = std::unique_ptr<XcursorImage, DestroyXcursorImage>;

std::optional<CursorShape> shapeOf(const XcursorImage* image) {
  if (!image) return std::nullopt;
  return CursorShape{static_cast<double>(image->xhot), static_cast<double>(image->yhot),
                     static_cast<double>(image->width), static_cast<double>(image->height)};
}

std::string describe(const std::optional<CursorShape>& shape) {
  if (!shape) return "none";
  std::ostringstream text;
  text << shape->width << "x" << shape->height << " hot " << shape->hotX << "," << shape->hotY;
  return text.str();
}

bool adwaitaInstalled() {
  return std::filesystem::exists("/usr/share/icons/Adwaita/cursors/xterm") &&
         std::filesystem::exists("/usr/share/icons/Adwaita/cursors/hand2");
}

// Tests that need a fresh monitor and loop each, on one shared server.
template <typename Suite>
class MonitorTest : public otter::testing::XServerSuite<Suite> {
 protected:
  using Base = otter::testing::XServerSuite<Suite>;

  void SetUp() override {
    if (!findProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NE(Base::server_, nullptr) << Base::startError_;
    input_ = std::make_unique<FakeInput>(display());
    ASSERT_TRUE(input_->ok()) << "no XTest on " << display();
    monitor_ = connect(display());
    ASSERT_NE(monitor_, nullptr);
    loop_ = std::make_unique<LoopThread>();
  }

  void TearDown() override {
    if (loop_ && monitor_) {
      EXPECT_TRUE(loop_->run([&] { monitor_->stop(); }));
    }
    loop_.reset();
    monitor_.reset();
  }

  const std::string& display() const { return Base::server_->display(); }
  void startMonitor() { monitor_->start(loop_->loop(), seen_.events()); }

  std::unique_ptr<FakeInput> input_;
  std::unique_ptr<InputMonitor> monitor_;
  std::unique_ptr<LoopThread> loop_;
  Seen seen_;
};

class InputMonitorX11Test : public MonitorTest<InputMonitorX11Test> {
 public:
  static otter::testing::XServerOptions serverOptions() { return {}; }
};

TEST(InputMonitorX11ConnectTest, UnreachableDisplayGivesAMessage) {
  auto created = createX11InputMonitor(std::string("otter-no-such-host/unix:4093"));
  ASSERT_TRUE(std::holds_alternative<std::string>(created));
  EXPECT_NE(std::get<std::string>(created).find("otter-no-such-host/unix:4093"), std::string::npos);
}

TEST_F(InputMonitorX11Test, SeesKeysThroughXInput2) {
  EXPECT_TRUE(monitor_->seesKeys());
}

TEST_F(InputMonitorX11Test, ButtonsAreNumberedAndTheWheelIsNoButton) {
  startMonitor();
  for (const std::uint8_t button : {1, 4, 3, 5, 2, 6, 7, 8, 9, 10}) input_->click(button);
  const std::vector<std::string> expected{"down 0", "up 0", "down 1", "up 1", "down 2", "up 2",
                                          "down 3", "up 3", "down 4", "up 4", "down 5", "up 5"};
  ASSERT_TRUE(seen_.waitForButtons(expected.size())) << ::testing::PrintToString(seen_.buttons());
  // Anything the wheel wrongly gave would have come before the last click.
  EXPECT_EQ(seen_.buttons(), expected);
}

TEST_F(InputMonitorX11Test, KeysComeWithTheirPlaceModifiersAndUnmodifiedCharacters) {
  startMonitor();
  const struct {
    std::vector<std::uint8_t> held;
    std::uint8_t key;
    std::string expected;
  } cases[] = {
      {{}, kS, "place 1, 's'"},
      {{kControlL}, kS, "place 1, control 's'"},
      {{kShiftL}, kFour, "place 21, shift '4'"},
      {{kShiftL}, kA, "place 0, shift 'a'"},
      {{kAltL}, kQ, "place 12, option 'q'"},
      {{kSuperL}, kE, "place 14, command 'e'"},
      {{kControlR, kShiftR}, kLeft, "place 123, shift control ''"},
      {{kControlL, kAltL, kShiftL, kSuperL}, kA, "place 0, shift control option command 'a'"},
      {{kLevel3}, kE, "place 14, 'e'"},
      {{}, kEnter, "place 36, ''"},
      {{}, kEscape, "place 53, ''"},
      {{}, kSpace, "place 49, ' '"},
      {{}, kPrint, "place none, ''"},
  };
  for (const auto& c : cases) input_->chord(c.held, c.key);
  ASSERT_TRUE(seen_.waitForKeys(std::size(cases))) << ::testing::PrintToString(seen_.keys());
  const auto keys = seen_.keys();
  ASSERT_EQ(keys.size(), std::size(cases)) << ::testing::PrintToString(keys);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], cases[i].expected);
}

TEST_F(InputMonitorX11Test, ModifierKeysAloneAreNoPresses) {
  startMonitor();
  // The locks twice, to leave them off.
  for (const std::uint8_t modifier : {kControlL, kControlR, kShiftL, kShiftR, kAltL, kAltR, kSuperL,
                                      kSuperR, kLevel3, kCapsLock, kCapsLock, kNumLock, kNumLock}) {
    input_->tap(modifier);
  }
  input_->tap(kA);
  ASSERT_TRUE(seen_.waitForKeys(1));
  EXPECT_EQ(seen_.keys(), std::vector<std::string>{"place 0, 'a'"});
}

TEST_F(InputMonitorX11Test, CapsLockIsNeverReported) {
  startMonitor();
  input_->tap(kCapsLock);
  input_->tap(kA);
  input_->chord({kControlL}, kS);
  input_->tap(kCapsLock);
  input_->tap(kA);
  const std::vector<std::string> expected{"place 0, 'a'", "place 1, control 's'", "place 0, 'a'"};
  ASSERT_TRUE(seen_.waitForKeys(expected.size()));
  EXPECT_EQ(seen_.keys(), expected);
}

TEST_F(InputMonitorX11Test, APressOfAKeyAlreadyDownIsARepeat) {
  startMonitor();
  input_->key(kA, true);
  input_->key(kA, true);
  input_->key(kA, true);
  input_->key(kA, false);
  input_->chord({kShiftL}, kA);
  const std::vector<std::string> expected{"place 0, 'a'", "place 0, 'a' repeat",
                                          "place 0, 'a' repeat", "place 0, shift 'a'"};
  ASSERT_TRUE(seen_.waitForKeys(expected.size()));
  EXPECT_EQ(seen_.keys(), expected);
}

TEST_F(InputMonitorX11Test, NothingIsDeliveredAfterStopEvenWhatWasAlreadyPosted) {
  // A second monitor on a loop of its own shows when the server has sent the clicks.
  auto witness = connect(display());
  ASSERT_NE(witness, nullptr);
  LoopThread witnessLoop;
  Seen witnessed;
  witness->start(witnessLoop.loop(), witnessed.events());
  startMonitor();

  // The loop is held while the click's delivery is posted behind it; it then stops the monitor
  // before reaching the delivery.
  std::promise<void> go;
  auto released = go.get_future().share();
  loop_->loop().post([this, released] {
    released.wait();
    monitor_->stop();
  });
  input_->click(1);
  ASSERT_TRUE(witnessed.waitForButtons(2));
  std::this_thread::sleep_for(200ms);
  go.set_value();
  ASSERT_TRUE(loop_->run([] {}));

  input_->click(3);
  input_->tap(kA);
  ASSERT_TRUE(witnessed.waitForButtons(4));
  ASSERT_TRUE(witnessed.waitForKeys(1));
  ASSERT_TRUE(loop_->run([] {}));
  EXPECT_TRUE(seen_.buttons().empty()) << ::testing::PrintToString(seen_.buttons());
  EXPECT_TRUE(seen_.keys().empty()) << ::testing::PrintToString(seen_.keys());
  ASSERT_TRUE(witnessLoop.run([&] { witness->stop(); }));
}

TEST_F(InputMonitorX11Test, PointerIsWhereTheServerPutIt) {
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{123, 456}, std::pair{1279, 719}, std::pair{640, 1}}) {
    input_->warp(x, y);
    const auto pointer = monitor_->pointer();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->x, x);
    EXPECT_EQ(pointer->y, y);
  }
}

TEST_F(InputMonitorX11Test, CurrentCursorHasAShape) {
  const auto cursor = monitor_->currentCursor();
  ASSERT_TRUE(cursor);
  EXPECT_GT(cursor->width, 0);
  EXPECT_GT(cursor->height, 0);
  EXPECT_LT(cursor->hotX, cursor->width);
  EXPECT_LT(cursor->hotY, cursor->height);
}

TEST_F(InputMonitorX11Test, ThemeCursorsFollowTheVariablesAndTheRootResources) {
  if (!adwaitaInstalled()) GTEST_SKIP() << "the Adwaita cursor theme is not installed";
  const ScopedVariable theme("XCURSOR_THEME", "Adwaita");
  xcb_connection_t* c = input_->connection();
  const struct {
    std::optional<std::string> sizeVariable;
    std::string resources;
    int size;
  } cases[] = {
      {std::nullopt, "", 720 / 48},
      {std::nullopt, "Xft.dpi:\t96\nXcursor.size:\t48\n", 48},
      {"64", "Xcursor.size:\t48\n", 64},
      {std::nullopt, "Xft.dpi:\t144\n", 144 * 16 / 72},
  };
  for (const auto& row : cases) {
    const ScopedVariable size("XCURSOR_SIZE", row.sizeVariable);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, input_->root(), XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, row.resources.size(), row.resources.data());
    roundTrip(c);
    const XcursorImagePtr text(XcursorLibraryLoadImage("xterm", "Adwaita", row.size));
    const XcursorImagePtr hand(XcursorLibraryLoadImage("hand2", "Adwaita", row.size));
    const auto signatures = monitor_->cursorSignatures();
    EXPECT_EQ(describe(signatures.text), describe(shapeOf(text.get()))) << row.resources;
    EXPECT_EQ(describe(signatures.pointer), describe(shapeOf(hand.get()))) << row.resources;
  }
  xcb_delete_property(c, input_->root(), XCB_ATOM_RESOURCE_MANAGER);
  roundTrip(c);
}

// The server's cursor made from a theme image, as a toolkit makes it.
xcb_cursor_t createCursor(xcb_connection_t* c, xcb_window_t root, const XcursorImage& image) {
  XReply<xcb_render_query_version_reply_t>(
      xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
  const XReply<xcb_render_query_pict_formats_reply_t> formats(
      xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!formats) return XCB_NONE;
  xcb_render_pictformat_t argb = XCB_NONE;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
       xcb_render_pictforminfo_next(&it)) {
    const auto& format = *it.data;
    if (format.type == XCB_RENDER_PICT_TYPE_DIRECT && format.depth == 32 &&
        format.direct.alpha_shift == 24 && format.direct.alpha_mask == 0xff &&
        format.direct.red_shift == 16 && format.direct.green_shift == 8 &&
        format.direct.blue_shift == 0) {
      argb = format.id;
    }
  }
  if (argb == XCB_NONE) return XCB_NONE;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, 32, pixmap, root, image.width, image.height);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, image.width, image.height, 0, 0, 0, 32,
                image.width * image.height * 4,
                reinterpret_cast<const std::uint8_t*>(image.pixels));
  const xcb_render_picture_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, pixmap, argb, 0, nullptr);
  const xcb_cursor_t cursor = xcb_generate_id(c);
  xcb_render_create_cursor(c, cursor, picture, image.xhot, image.yhot);
  xcb_render_free_picture(c, picture);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);
  roundTrip(c);
  return cursor;
}

TEST_F(InputMonitorX11Test, AWindowShowingTheThemesTextCursorShowsTheTextSignature) {
  if (!adwaitaInstalled()) GTEST_SKIP() << "the Adwaita cursor theme is not installed";
  const ScopedVariable theme("XCURSOR_THEME", "Adwaita");
  const ScopedVariable size("XCURSOR_SIZE", "32");
  const auto signatures = monitor_->cursorSignatures();
  ASSERT_TRUE(signatures.text);
  ASSERT_TRUE(signatures.pointer);
  EXPECT_NE(describe(signatures.text), describe(signatures.pointer));

  xcb_connection_t* c = input_->connection();
  input_->warp(600, 500);
  EXPECT_NE(describe(monitor_->currentCursor()), describe(signatures.text));

  const XcursorImagePtr image(XcursorLibraryLoadImage("xterm", "Adwaita", 32));
  ASSERT_TRUE(image);
  const xcb_cursor_t cursor = createCursor(c, input_->root(), *image);
  ASSERT_NE(cursor, XCB_NONE) << "no ARGB cursor on this server";
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {cursor};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, input_->root(), 0, 0, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_CURSOR, values);
  xcb_map_window(c, window);
  input_->warp(100, 100);
  EXPECT_TRUE(eventually(
      [&] { return describe(monitor_->currentCursor()) == describe(signatures.text); }, 5s))
      << describe(monitor_->currentCursor()) << " against " << describe(signatures.text);

  input_->warp(600, 500);
  EXPECT_NE(describe(monitor_->currentCursor()), describe(signatures.text));
  xcb_destroy_window(c, window);
  xcb_free_cursor(c, cursor);
  roundTrip(c);
}

// Keyboard layouts changed under a running monitor, on a server of their own.
class InputMonitorX11LayoutTest : public MonitorTest<InputMonitorX11LayoutTest> {
 public:
  static otter::testing::XServerOptions serverOptions() { return {}; }

 protected:
  void SetUp() override {
    if (!findProgram("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed";
    MonitorTest::SetUp();
  }
  void TearDown() override {
    if (Base::server_) setLayouts("us");
    MonitorTest::TearDown();
  }

  // Returns once the server has the new keymap (and has told the monitor).
  void setLayouts(const std::string& layouts) {
    const std::string command = "setxkbmap -display " + display() + " -layout " + layouts;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  void lockLayout(std::uint8_t group) {
    xcb_connection_t* c = input_->connection();
    XReply<xcb_xkb_use_extension_reply_t>(
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
    roundTrip(c);
  }
};

TEST_F(InputMonitorX11LayoutTest, CharactersFollowANewKeymapAndPlacesStay) {
  startMonitor();
  input_->tap(kQ);
  // The keymap is read when the server says it changed, so a key still unread then would be read
  // with the new one.
  ASSERT_TRUE(seen_.waitForKeys(1));
  setLayouts("fr");
  input_->tap(kQ);
  input_->chord({kShiftL}, kA);
  const std::vector<std::string> expected{"place 12, 'q'", "place 12, 'a'", "place 0, shift 'q'"};
  ASSERT_TRUE(seen_.waitForKeys(expected.size()));
  EXPECT_EQ(seen_.keys(), expected);
}

TEST_F(InputMonitorX11LayoutTest, CharactersFollowTheLayoutTheDesktopLocks) {
  setLayouts("us,fr");
  startMonitor();
  input_->tap(kQ);
  lockLayout(1);
  input_->tap(kQ);
  lockLayout(0);
  input_->tap(kQ);
  const std::vector<std::string> expected{"place 12, 'q'", "place 12, 'a'", "place 12, 'q'"};
  ASSERT_TRUE(seen_.waitForKeys(expected.size()));
  EXPECT_EQ(seen_.keys(), expected);
}

}  // namespace
}  // namespace otter::platform
