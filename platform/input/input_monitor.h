// The user's input seen system-wide while a recording runs: mouse buttons and keys of every
// application, the pointer's position and the current cursor's shape.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/main_loop.h"

namespace otter::platform {

// Root-window pixels, origin at the top-left corner of the screen.
struct PointerPosition {
  double x = 0;
  double y = 0;
};

// Modifier keys held at a key press. Control, Alt, Shift and Super; Caps Lock and Num Lock are
// never reported.
struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool option = false;   // Alt
  bool command = false;  // Super
};

struct KeyPress {
  // The key's place on the keyboard, whatever the layout types there, in the numbering shortcut
  // labels use (the places of A 0, S 1, D 2, F 3, H 4, ... on a US keyboard; return 36, escape
  // 53, the arrows 123 to 126); nothing for a key without one.
  std::optional<std::uint16_t> position;
  KeyModifiers modifiers;
  // What the key types in the current layout without any modifier (UTF-8); empty when nothing.
  std::string characters;
  // An automatic repeat of a key held down.
  bool repeat = false;
};

// A cursor's shape as cursors are told apart: hot spot and image size, in pixels.
struct CursorShape {
  double hotX = 0;
  double hotY = 0;
  double width = 0;
  double height = 0;
};

// The shapes of the text (I-beam) and pointing-hand cursors in the cursor theme and size the
// desktop uses; absent when the theme has no such cursor.
struct CursorSignatures {
  std::optional<CursorShape> text;
  std::optional<CursorShape> pointer;
};

// The pointer as the screen itself reports it (a screen-cast stream's cursor metadata), in the
// same coordinates as InputMonitor::pointer(). Any thread.
class PointerSource {
 public:
  virtual ~PointerSource() = default;
  // Nothing until the pointer was first on the recorded screen.
  virtual std::optional<PointerPosition> pointer() const = 0;
  // Nothing until a cursor image was reported.
  virtual std::optional<CursorShape> cursor() const = 0;
};

struct InputEvents {
  // Mouse buttons: 0 left, 1 right, 2 middle, 3 and up the others. Wheel turns are not presses.
  std::function<void(int button)> buttonPressed;
  std::function<void(int button)> buttonReleased;
  // Key presses (auto-repeats included, marked); modifier keys on their own are not key presses.
  std::function<void(const KeyPress&)> keyPressed;
};

class InputMonitor {
 public:
  virtual ~InputMonitor() = default;

  // Where the pointer is now; nothing when it cannot be read.
  virtual std::optional<PointerPosition> pointer() = 0;
  // The shape of the cursor showing now; nothing when it cannot be read.
  virtual std::optional<CursorShape> currentCursor() = 0;
  virtual CursorSignatures cursorSignatures() = 0;
  // Whether key presses of every application reach the monitor.
  virtual bool seesKeys() const = 0;
  // Whether the pointer's place and shape can be read at all. A monitor that cannot read them
  // reports neither, rather than a pointer that never moves.
  virtual bool seesPointer() const { return true; }

  // Delivers every application's button and key events to `events`, on `loop`'s thread, in the
  // order they happened, until stop(). Once. `loop` must outlive the monitor unless stop() has
  // been called.
  virtual void start(MainLoop& loop, InputEvents events) = 0;
  // No event is delivered once it returns. Call it on the loop's thread.
  virtual void stop() = 0;
};

// A monitor of its own connection to the X server (`display`, or $DISPLAY when absent): XInput 2
// raw events from the root window, the pointer from the server, the cursor through XFixes and the
// theme's cursors through libXcursor. Without XInput 2 it sees no keys and no buttons. Fails with
// a description when the server cannot be reached.
std::variant<std::unique_ptr<InputMonitor>, std::string> createX11InputMonitor(
    const std::optional<std::string>& display = std::nullopt);

// A Wayland desktop's input as far as a client may read it: the pointer and the cursor's shape
// from `pointer` (null when the desktop does not report them), clicks and keys from the input
// devices under `devices` that the user may read, followed as they come and go. Sees no keys
// when no keyboard there is readable. Nothing comes from XWayland, whose pointer is not the
// desktop's.
std::unique_ptr<InputMonitor> createWaylandInputMonitor(
    std::shared_ptr<const PointerSource> pointer, const std::string& devices = "/dev/input");

// The monitor this session allows: on Wayland the Wayland monitor with `streamPointer`, else the
// X display's. Null when the X display cannot be reached.
std::unique_ptr<InputMonitor> connectInputMonitor(
    std::shared_ptr<const PointerSource> streamPointer);

}  // namespace otter::platform
