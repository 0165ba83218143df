#include "platform/input/x11_input_codes.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace otter::platform {

std::optional<int> mouseButtonOfXButton(std::uint32_t button) {
  switch (button) {
    case 1:
      return 0;
    case 2:
      return 2;
    case 3:
      return 1;
    case 8:
      return 3;
    case 9:
      return 4;
    default:
      // 4 and 5 turn the wheel up and down, 6 and 7 sideways: the buttons after 9 are the sixth
      // and later, numbered on from 5 as the input devices number them. Button numbers are 16
      // bits in XI2.
      if (button > 9 && button <= 0xffff) return static_cast<int>(button - 5);
      return std::nullopt;
  }
}

bool isModifierKeysym(std::uint32_t keysym) {
  return (keysym >= XKB_KEY_Shift_L && keysym <= XKB_KEY_Hyper_R) ||
         (keysym >= XKB_KEY_ISO_Lock && keysym <= XKB_KEY_ISO_Level5_Lock) ||
         keysym == XKB_KEY_Mode_switch || keysym == XKB_KEY_Num_Lock;
}

}  // namespace otter::platform
