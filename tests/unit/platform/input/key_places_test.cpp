#include "platform/input/key_places.h"

#include <cstdint>
#include <map>
#include <optional>

#include <gtest/gtest.h>

namespace otter::platform {
namespace {

struct PlaceCase {
  std::uint32_t evdevCode;
  std::optional<std::uint16_t> place;
};

class KeyPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(KeyPlaceTest, EvdevCodeGivesThePlace) {
  EXPECT_EQ(keyPlaceOfEvdevCode(GetParam().evdevCode), GetParam().place)
      << "evdev code " << GetParam().evdevCode;
}

INSTANTIATE_TEST_SUITE_P(Letters, KeyPlaceTest,
                         ::testing::Values(PlaceCase{30, 0}, PlaceCase{31, 1}, PlaceCase{32, 2},
                                           PlaceCase{33, 3}, PlaceCase{35, 4}, PlaceCase{34, 5},
                                           PlaceCase{44, 6}, PlaceCase{45, 7}, PlaceCase{46, 8},
                                           PlaceCase{47, 9}, PlaceCase{48, 11}, PlaceCase{16, 12},
                                           PlaceCase{17, 13}, PlaceCase{18, 14}, PlaceCase{19, 15},
                                           PlaceCase{21, 16}, PlaceCase{20, 17}, PlaceCase{24, 31},
                                           PlaceCase{22, 32}, PlaceCase{23, 34}, PlaceCase{25, 35},
                                           PlaceCase{38, 37}, PlaceCase{36, 38}, PlaceCase{37, 40},
                                           PlaceCase{49, 45}, PlaceCase{50, 46}));

INSTANTIATE_TEST_SUITE_P(Digits, KeyPlaceTest,
                         ::testing::Values(PlaceCase{2, 18}, PlaceCase{3, 19}, PlaceCase{4, 20},
                                           PlaceCase{5, 21}, PlaceCase{6, 23}, PlaceCase{7, 22},
                                           PlaceCase{8, 26}, PlaceCase{9, 28}, PlaceCase{10, 25},
                                           PlaceCase{11, 29}));

INSTANTIATE_TEST_SUITE_P(Punctuation, KeyPlaceTest,
                         ::testing::Values(PlaceCase{12, 27}, PlaceCase{13, 24}, PlaceCase{26, 33},
                                           PlaceCase{27, 30}, PlaceCase{39, 41}, PlaceCase{40, 39},
                                           PlaceCase{41, 50}, PlaceCase{43, 42}, PlaceCase{51, 43},
                                           PlaceCase{52, 47}, PlaceCase{53, 44},
                                           PlaceCase{86, 10}));

INSTANTIATE_TEST_SUITE_P(EditingAndArrows, KeyPlaceTest,
                         ::testing::Values(PlaceCase{28, 36}, PlaceCase{15, 48}, PlaceCase{57, 49},
                                           PlaceCase{14, 51}, PlaceCase{1, 53}, PlaceCase{110, 114},
                                           PlaceCase{102, 115}, PlaceCase{104, 116},
                                           PlaceCase{111, 117}, PlaceCase{107, 119},
                                           PlaceCase{109, 121}, PlaceCase{105, 123},
                                           PlaceCase{106, 124}, PlaceCase{108, 125},
                                           PlaceCase{103, 126}));

INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, KeyPlaceTest,
    ::testing::Values(PlaceCase{59, 122}, PlaceCase{60, 120}, PlaceCase{61, 99}, PlaceCase{62, 118},
                      PlaceCase{63, 96}, PlaceCase{64, 97}, PlaceCase{65, 98}, PlaceCase{66, 100},
                      PlaceCase{67, 101}, PlaceCase{68, 109}, PlaceCase{87, 103},
                      PlaceCase{88, 111}, PlaceCase{183, 105}, PlaceCase{184, 107},
                      PlaceCase{185, 113}, PlaceCase{186, 106}, PlaceCase{187, 64},
                      PlaceCase{188, 79}, PlaceCase{189, 80}, PlaceCase{190, 90}));

INSTANTIATE_TEST_SUITE_P(Keypad, KeyPlaceTest,
                         ::testing::Values(PlaceCase{82, 82}, PlaceCase{79, 83}, PlaceCase{80, 84},
                                           PlaceCase{81, 85}, PlaceCase{75, 86}, PlaceCase{76, 87},
                                           PlaceCase{77, 88}, PlaceCase{71, 89}, PlaceCase{72, 91},
                                           PlaceCase{73, 92}, PlaceCase{83, 65}, PlaceCase{55, 67},
                                           PlaceCase{78, 69}, PlaceCase{74, 78}, PlaceCase{98, 75},
                                           PlaceCase{96, 76}, PlaceCase{117, 81}));

// Modifiers, locks, media keys and codes past the table have no place.
INSTANTIATE_TEST_SUITE_P(
    Unplaced, KeyPlaceTest,
    ::testing::Values(PlaceCase{0, std::nullopt}, PlaceCase{29, std::nullopt},
                      PlaceCase{42, std::nullopt}, PlaceCase{56, std::nullopt},
                      PlaceCase{58, std::nullopt}, PlaceCase{69, std::nullopt},
                      PlaceCase{99, std::nullopt}, PlaceCase{113, std::nullopt},
                      PlaceCase{125, std::nullopt}, PlaceCase{191, std::nullopt},
                      PlaceCase{248, std::nullopt}, PlaceCase{0x10000 + 30, std::nullopt}));

TEST(KeyPlaces, NoTwoKeysShareAPlace) {
  std::map<std::uint16_t, std::uint32_t> codeOfPlace;
  for (std::uint32_t code = 0; code < 1024; ++code) {
    const auto place = keyPlaceOfEvdevCode(code);
    if (!place) continue;
    const auto [existing, added] = codeOfPlace.emplace(*place, code);
    EXPECT_TRUE(added) << "codes " << existing->second << " and " << code << " share place "
                       << *place;
  }
}

}  // namespace
}  // namespace otter::platform
