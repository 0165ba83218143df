#include "platform/input/x11_input_codes.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace otter::platform {
namespace {

TEST(MouseButtonOfXButton, NumbersButtonsAndLeavesOutTheWheel) {
  const struct {
    std::uint32_t xButton;
    std::optional<int> button;
  } cases[] = {
      {0, std::nullopt},
      {1, 0},
      {2, 2},
      {3, 1},
      {4, std::nullopt},
      {5, std::nullopt},
      {6, std::nullopt},
      {7, std::nullopt},
      {8, 3},
      {9, 4},
      {10, 5},  // the sixth button: after the five, whatever the wheel's numbers in between
      {24, 19},
      {0x10000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mouseButtonOfXButton(c.xButton), c.button) << "X button " << c.xButton;
  }
}

TEST(IsModifierKeysym, KnowsModifierAndLockKeys) {
  const struct {
    std::uint32_t keysym;
    bool modifier;
  } cases[] = {
      {XKB_KEY_Shift_L, true},
      {XKB_KEY_Shift_R, true},
      {XKB_KEY_Control_L, true},
      {XKB_KEY_Control_R, true},
      {XKB_KEY_Caps_Lock, true},
      {XKB_KEY_Shift_Lock, true},
      {XKB_KEY_Meta_L, true},
      {XKB_KEY_Alt_L, true},
      {XKB_KEY_Alt_R, true},
      {XKB_KEY_Super_L, true},
      {XKB_KEY_Super_R, true},
      {XKB_KEY_Hyper_R, true},
      {XKB_KEY_ISO_Lock, true},
      {XKB_KEY_ISO_Level3_Shift, true},
      {XKB_KEY_ISO_Level5_Shift, true},
      {XKB_KEY_ISO_Level5_Lock, true},
      {XKB_KEY_ISO_Next_Group, true},
      {XKB_KEY_Mode_switch, true},
      {XKB_KEY_Num_Lock, true},
      // Neighbours of the ranges and ordinary keys.
      {XKB_KEY_Shift_L - 1, false},
      {XKB_KEY_Hyper_R + 1, false},
      {XKB_KEY_ISO_Left_Tab, false},
      {XKB_KEY_Scroll_Lock, false},
      {XKB_KEY_Return, false},
      {XKB_KEY_a, false},
      {XKB_KEY_F1, false},
      {XKB_KEY_KP_1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isModifierKeysym(c.keysym), c.modifier) << std::hex << "keysym 0x" << c.keysym;
  }
}

}  // namespace
}  // namespace otter::platform
