#include "platform/input/keymap_choice.h"

#include <cstdlib>

#include "platform/input/wayland_keymap.h"

namespace otter::platform {
namespace {

bool namedByVariables() {
  for (const char* name : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT",
                           "XKB_DEFAULT_VARIANT", "XKB_DEFAULT_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

XkbKeymapPtr chooseKeymap(xkb_context* context) {
  if (!namedByVariables()) {
    if (const auto text = compositorKeymap()) {
      XkbKeymapPtr keymap(xkb_keymap_new_from_string(
          context, text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
      if (keymap) return keymap;
    }
  }
  // Without names, xkbcommon reads the variables, then takes its own defaults.
  return XkbKeymapPtr(xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

}  // namespace otter::platform
