#include "platform/input/xkb_keys.h"

#include "platform/input/x11_input_codes.h"

namespace otter::platform {

bool isModifierKey(xkb_state* state, xkb_keycode_t key) {
  const xkb_keysym_t* symbols = nullptr;
  int count = xkb_state_key_get_syms(state, key, &symbols);
  for (int i = 0; i < count; ++i) {
    if (isModifierKeysym(symbols[i])) return true;
  }
  // Shift and alt together can turn alt into meta; the key's first level names it plainly.
  count = xkb_keymap_key_get_syms_by_level(xkb_state_get_keymap(state), key,
                                           xkb_state_key_get_layout(state, key), 0, &symbols);
  for (int i = 0; i < count; ++i) {
    if (isModifierKeysym(symbols[i])) return true;
  }
  return false;
}

KeyModifiers heldModifiers(xkb_state* state) {
  const auto active = [&](const char* name) {
    return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  return {.shift = active(XKB_MOD_NAME_SHIFT),
          .control = active(XKB_MOD_NAME_CTRL),
          .option = active(XKB_MOD_NAME_ALT),
          .command = active(XKB_MOD_NAME_LOGO)};
}

std::string unmodifiedCharacters(xkb_state* state, xkb_state* plain, xkb_keycode_t key) {
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state, key);
  if (layout == XKB_LAYOUT_INVALID) return {};
  xkb_state_update_mask(plain, 0, 0, 0, 0, 0, layout);
  const int size = xkb_state_key_get_utf8(plain, key, nullptr, 0);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  xkb_state_key_get_utf8(plain, key, text.data(), text.size());
  text.resize(static_cast<std::size_t>(size));
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return {};
  }
  return text;
}

}  // namespace otter::platform
