// What keys mean through an XKB keymap, as both input back ends read them: owners of the
// xkbcommon objects, modifier keys, the modifiers held and the characters a key types plainly.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/input/input_monitor.h"

namespace otter::platform {

struct UnrefXkbContext {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct UnrefXkbKeymap {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct UnrefXkbState {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using XkbContextPtr = std::unique_ptr<xkb_context, UnrefXkbContext>;
using XkbKeymapPtr = std::unique_ptr<xkb_keymap, UnrefXkbKeymap>;
using XkbStatePtr = std::unique_ptr<xkb_state, UnrefXkbState>;

// Whether `key` (an XKB key code) is a modifier key in `state`'s layout.
bool isModifierKey(xkb_state* state, xkb_keycode_t key);

// The modifiers `state` has in effect; Caps Lock and Num Lock are not among them.
KeyModifiers heldModifiers(xkb_state* state);

// What `key` types in `state`'s current layout with no modifier held (UTF-8); nothing for keys
// that type control characters. `plain` is a state of the same keymap kept for this.
std::string unmodifiedCharacters(xkb_state* state, xkb_state* plain, xkb_keycode_t key);

}  // namespace otter::platform
