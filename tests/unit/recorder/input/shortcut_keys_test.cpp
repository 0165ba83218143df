#include "recorder/input/shortcut_keys.h"

#include <gtest/gtest.h>

namespace otter::recorder {
namespace {

using Labels = std::optional<std::vector<std::string>>;

platform::KeyPress press(std::optional<std::uint16_t> position, platform::KeyModifiers held,
                         std::string characters = "") {
  platform::KeyPress p;
  p.position = position;
  p.modifiers = held;
  p.characters = std::move(characters);
  return p;
}

TEST(ShortcutKeys, LabelsFollowThePlaceAndTheFixedModifierOrder) {
  struct Case {
    const char* name;
    platform::KeyPress press;
    Labels expected;
  };
  const platform::KeyModifiers command{.command = true};
  const Case cases[] = {
      // The key at S's place is S whatever the layout types there (here a Dvorak "o").
      {"command S", press(1, command, "o"), Labels{{"⌘", "S"}}},
      {"shift command 4", press(21, {.shift = true, .command = true}, "4"),
       Labels{{"⇧", "⌘", "4"}}},
      {"all four and delete", press(51, {true, true, true, true}),
       Labels{{"⌃", "⌥", "⇧", "⌘", "⌫"}}},
      {"shift alone", press(0, {.shift = true}, "a"), std::nullopt},
      {"no modifier", press(0, {}, "a"), std::nullopt},
      {"control space", press(49, {.control = true}, " "), Labels{{"⌃", "Space"}}},
      {"command escape", press(53, command), Labels{{"⌘", "esc"}}},
      {"backslash and grave", press(42, command), Labels{{"⌘", "\\"}}},
      {"grave", press(50, {.option = true}), Labels{{"⌥", "`"}}},
      // Outside the table: what the key types, upper-cased with the full mapping.
      {"sharp s", press(10, {.option = true}, "ß"), Labels{{"⌥", "SS"}}},
      {"no place at all", press(std::nullopt, {.control = true}, "é"), Labels{{"⌃", "É"}}},
      {"nothing typed", press(std::nullopt, command, ""), std::nullopt},
      {"a place without a name", press(52, command, ""), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcutKeys(c.press), c.expected) << c.name;
}

TEST(ShortcutKeys, TheTableNamesExactlyItsSeventyThreePlaces) {
  int named = 0;
  for (std::uint16_t place = 0; place < 200; ++place) named += keyName(place).has_value();
  EXPECT_EQ(named, 73);
  EXPECT_EQ(keyName(36), "↩");
  EXPECT_EQ(keyName(126), "↑");
  EXPECT_FALSE(keyName(10));
  EXPECT_FALSE(keyName(127));
}

}  // namespace
}  // namespace otter::recorder
