// The cursor theme and size the desktop uses, chosen as libXcursor chooses them for applications,
// and the shapes of the theme's cursors.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/input/input_monitor.h"

namespace otter::platform::x11 {

struct CursorTheme {
  std::string name = "default";
  int size = 0;  // nominal pixels; the theme's nearest size is used
};

struct CursorThemeSources {
  std::optional<std::string> themeVariable;  // $XCURSOR_THEME
  std::optional<std::string> sizeVariable;   // $XCURSOR_SIZE
  std::string resources;                     // the root window's RESOURCE_MANAGER text
  int screenWidth = 0;
  int screenHeight = 0;
};

// $XCURSOR_THEME, else the Xcursor.theme resource, else "default". The size: $XCURSOR_SIZE, else
// the Xcursor.size resource (the variable, when set, hides the resource even if it is not a
// number); when that gives no positive number, Xft.dpi * 16 / 72; else the screen's shorter side
// / 48. Only resources named exactly so are read (no wildcard bindings).
CursorTheme chooseCursorTheme(const CursorThemeSources& sources);

// The value of resource `name` ("Class.name") in RESOURCE_MANAGER text; the last line wins.
std::optional<std::string> resourceValue(std::string_view resources, std::string_view name);

// The hot spot and image size of the first of `names` the theme has (looking through the themes
// it inherits, then "default"), at the size nearest `theme.size`; nothing when none is there.
std::optional<CursorShape> themeCursorShape(std::initializer_list<const char*> names,
                                            const CursorTheme& theme);

}  // namespace otter::platform::x11
