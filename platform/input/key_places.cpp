#include "platform/input/key_places.h"

#include <algorithm>
#include <array>

namespace otter::platform {
namespace {

// {evdev code, place}, by code. The numbering follows the keys of a US keyboard, so the places of
// neighbouring codes jump about.
struct KeyPlace {
  std::uint16_t code;
  std::uint16_t place;
};

constexpr auto kPlaces = std::to_array<KeyPlace>({
    {1, 53},     // Escape
    {2, 18},     // 1
    {3, 19},     // 2
    {4, 20},     // 3
    {5, 21},     // 4
    {6, 23},     // 5
    {7, 22},     // 6
    {8, 26},     // 7
    {9, 28},     // 8
    {10, 25},    // 9
    {11, 29},    // 0
    {12, 27},    // minus
    {13, 24},    // equal
    {14, 51},    // backspace
    {15, 48},    // tab
    {16, 12},    // Q
    {17, 13},    // W
    {18, 14},    // E
    {19, 15},    // R
    {20, 17},    // T
    {21, 16},    // Y
    {22, 32},    // U
    {23, 34},    // I
    {24, 31},    // O
    {25, 35},    // P
    {26, 33},    // left brace
    {27, 30},    // right brace
    {28, 36},    // enter
    {30, 0},     // A
    {31, 1},     // S
    {32, 2},     // D
    {33, 3},     // F
    {34, 5},     // G
    {35, 4},     // H
    {36, 38},    // J
    {37, 40},    // K
    {38, 37},    // L
    {39, 41},    // semicolon
    {40, 39},    // apostrophe
    {41, 50},    // grave
    {43, 42},    // backslash
    {44, 6},     // Z
    {45, 7},     // X
    {46, 8},     // C
    {47, 9},     // V
    {48, 11},    // B
    {49, 45},    // N
    {50, 46},    // M
    {51, 43},    // comma
    {52, 47},    // dot
    {53, 44},    // slash
    {55, 67},    // keypad *
    {57, 49},    // space
    {59, 122},   // F1
    {60, 120},   // F2
    {61, 99},    // F3
    {62, 118},   // F4
    {63, 96},    // F5
    {64, 97},    // F6
    {65, 98},    // F7
    {66, 100},   // F8
    {67, 101},   // F9
    {68, 109},   // F10
    {71, 89},    // keypad 7
    {72, 91},    // keypad 8
    {73, 92},    // keypad 9
    {74, 78},    // keypad -
    {75, 86},    // keypad 4
    {76, 87},    // keypad 5
    {77, 88},    // keypad 6
    {78, 69},    // keypad +
    {79, 83},    // keypad 1
    {80, 84},    // keypad 2
    {81, 85},    // keypad 3
    {82, 82},    // keypad 0
    {83, 65},    // keypad .
    {86, 10},    // the ISO key beside left shift
    {87, 103},   // F11
    {88, 111},   // F12
    {96, 76},    // keypad enter
    {98, 75},    // keypad /
    {102, 115},  // home
    {103, 126},  // up
    {104, 116},  // page up
    {105, 123},  // left
    {106, 124},  // right
    {107, 119},  // end
    {108, 125},  // down
    {109, 121},  // page down
    {110, 114},  // insert, in the place of help
    {111, 117},  // delete
    {117, 81},   // keypad =
    {183, 105},  // F13
    {184, 107},  // F14
    {185, 113},  // F15
    {186, 106},  // F16
    {187, 64},   // F17
    {188, 79},   // F18
    {189, 80},   // F19
    {190, 90},   // F20
});

static_assert(std::ranges::is_sorted(kPlaces, {}, &KeyPlace::code));

}  // namespace

std::optional<std::uint16_t> keyPlaceOfEvdevCode(std::uint32_t code) {
  const auto found = std::ranges::lower_bound(kPlaces, code, {}, &KeyPlace::code);
  if (found == kPlaces.end() || found->code != code) return std::nullopt;
  return found->place;
}

}  // namespace otter::platform
