#include "recorder/input/shortcut_keys.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <string_view>
#include <utility>

namespace otter::recorder {

namespace {

// Labels by keyboard place. Letters, digits and punctuation name the key's place on a US
// keyboard, so a shortcut reads the same whatever the layout types there.
constexpr std::pair<std::uint16_t, std::string_view> kKeyNames[] = {
    {0, "A"},    {1, "S"},    {2, "D"},     {3, "F"},     {4, "H"},     {5, "G"},    {6, "Z"},
    {7, "X"},    {8, "C"},    {9, "V"},     {11, "B"},    {12, "Q"},    {13, "W"},   {14, "E"},
    {15, "R"},   {16, "Y"},   {17, "T"},    {18, "1"},    {19, "2"},    {20, "3"},   {21, "4"},
    {22, "6"},   {23, "5"},   {24, "="},    {25, "9"},    {26, "7"},    {27, "-"},   {28, "8"},
    {29, "0"},   {30, "]"},   {31, "O"},    {32, "U"},    {33, "["},    {34, "I"},   {35, "P"},
    {36, "↩"},   {37, "L"},   {38, "J"},    {39, "'"},    {40, "K"},    {41, ";"},   {42, "\\"},
    {43, ","},   {44, "/"},   {45, "N"},    {46, "M"},    {47, "."},    {48, "⇥"},   {49, "Space"},
    {50, "`"},   {51, "⌫"},   {53, "esc"},  {96, "F5"},   {97, "F6"},   {98, "F7"},  {99, "F3"},
    {100, "F8"}, {101, "F9"}, {103, "F11"}, {109, "F10"}, {111, "F12"}, {115, "↖"},  {116, "⇞"},
    {117, "⌦"},  {118, "F4"}, {119, "↘"},   {120, "F2"},  {121, "⇟"},   {122, "F1"}, {123, "←"},
    {124, "→"},  {125, "↓"},  {126, "↑"},
};
static_assert(std::size(kKeyNames) == 73);

std::string upperCase(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> keyName(std::uint16_t position) {
  for (const auto& [place, name] : kKeyNames)
    if (place == position) return std::string(name);
  return std::nullopt;
}

std::optional<std::vector<std::string>> shortcutKeys(const platform::KeyPress& press) {
  const platform::KeyModifiers& held = press.modifiers;
  if (!held.control && !held.option && !held.command) return std::nullopt;
  std::optional<std::string> label;
  if (press.position) label = keyName(*press.position);
  if (!label) label = upperCase(press.characters);
  if (label->empty()) return std::nullopt;
  std::vector<std::string> keys;
  if (held.control) keys.emplace_back("⌃");
  if (held.option) keys.emplace_back("⌥");
  if (held.shift) keys.emplace_back("⇧");
  if (held.command) keys.emplace_back("⌘");
  keys.push_back(std::move(*label));
  return keys;
}

}  // namespace otter::recorder
