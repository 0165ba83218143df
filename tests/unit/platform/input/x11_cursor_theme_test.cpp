#include "platform/input/x11_cursor_theme.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace otter::platform::x11 {
namespace {

constexpr const char* kUnset = nullptr;

struct ThemeCase {
  const char* what;
  const char* themeVariable;
  const char* sizeVariable;
  const char* resources;
  std::string theme;
  int size;
  int screenWidth = 1280;
  int screenHeight = 720;
};

TEST(ChooseCursorTheme, FollowsTheVariablesThenTheResourcesThenTheScreen) {
  const ThemeCase cases[] = {
      {"nothing set: a sixteenth of 768 pixels", kUnset, kUnset, "", "default", 15},
      {"the shorter side decides", kUnset, kUnset, "", "default", 45, 2160, 3840},
      {"variables", "Adwaita", "32", "", "Adwaita", 32},
      {"resources", kUnset, kUnset, "Xcursor.theme:\tBreeze\nXcursor.size:\t48\n", "Breeze", 48},
      {"variables before resources", "Adwaita", "64", "Xcursor.theme: Breeze\nXcursor.size: 48\n",
       "Adwaita", 64},
      {"a size variable hides the size resource even when it is no number", kUnset, "big",
       "Xcursor.size: 48\nXft.dpi: 144\n", "default", 32},
      {"an empty theme variable is the default theme", "", kUnset, "Xcursor.theme: Breeze\n",
       "default", 15},
      {"sixteen points at the resources' dpi", kUnset, kUnset, "Xft.dpi:\t96\n", "default", 21},
      {"a zero size falls back to the dpi", kUnset, kUnset, "Xcursor.size: 0\nXft.dpi: 192\n",
       "default", 42},
      {"numbers read as atoi does", kUnset, kUnset, "Xcursor.size:  36px  \n", "default", 36},
      {"the last line wins", kUnset, kUnset, "Xcursor.size: 24\nXcursor.size: 40\n", "default", 40},
      {"other resources are not read", kUnset, kUnset,
       "Xcursor.sizes: 40\nXcursorXsize: 40\nxcursor.size: 40\nXft.dpi.x: 192\n", "default", 15},
      {"a last line without a newline", kUnset, kUnset, "Xft.dpi: 96\nXcursor.size: 64", "default",
       64},
  };
  for (const auto& c : cases) {
    CursorThemeSources sources;
    if (c.themeVariable) sources.themeVariable = c.themeVariable;
    if (c.sizeVariable) sources.sizeVariable = c.sizeVariable;
    sources.resources = c.resources;
    sources.screenWidth = c.screenWidth;
    sources.screenHeight = c.screenHeight;
    const auto theme = chooseCursorTheme(sources);
    EXPECT_EQ(theme.name, c.theme) << c.what;
    EXPECT_EQ(theme.size, c.size) << c.what;
  }
}

TEST(ResourceValue, TrimsTheNameAndTheValue) {
  EXPECT_EQ(resourceValue("  Xft.dpi :\t 120 \t\nXft.antialias: 1\n", "Xft.dpi"), "120");
  EXPECT_EQ(resourceValue("Xft.antialias: 1\n", "Xft.dpi"), std::nullopt);
  EXPECT_EQ(resourceValue("Xft.dpi\n", "Xft.dpi"), std::nullopt);
  EXPECT_EQ(resourceValue("Xcursor.theme:\n", "Xcursor.theme"), "");
}

bool adwaitaInstalled() {
  return std::filesystem::exists("/usr/share/icons/Adwaita/cursors/xterm");
}

TEST(ThemeCursorShape, TakesTheFirstNameTheThemeHasAtTheNearestSize) {
  if (!adwaitaInstalled()) GTEST_SKIP() << "the Adwaita cursor theme is not installed";
  const auto text = themeCursorShape({"xterm"}, {"Adwaita", 32});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->width, 32);
  EXPECT_EQ(text->height, 32);
  EXPECT_GT(text->hotX, 0);
  EXPECT_LT(text->hotX, text->width);
  EXPECT_GT(text->hotY, 0);
  EXPECT_LT(text->hotY, text->height);

  const auto fallback = themeCursorShape({"otter-no-such-cursor", "xterm"}, {"Adwaita", 33});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->width, text->width);
  EXPECT_EQ(fallback->hotX, text->hotX);
  EXPECT_EQ(fallback->hotY, text->hotY);

  const auto larger = themeCursorShape({"xterm"}, {"Adwaita", 48});
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->width, 48);

  EXPECT_FALSE(themeCursorShape({"otter-no-such-cursor"}, {"Adwaita", 32}));
}

}  // namespace
}  // namespace otter::platform::x11
