#include "platform/input/x11_cursor_theme.h"

#include <algorithm>
#include <cctype>
#include <memory>

// Last: Xlib's headers define macros (KeyPress, None, ...) that would rename the code above them.
#include <X11/Xcursor/Xcursor.h>
// One of them is an XQueryBestSize class named like our cursor shapes.
#undef CursorShape

namespace otter::platform::x11 {
namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// As atoi reads it: blanks, a sign, digits up to the first other character; 0 when none.
int leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1'000'000) return 0;  // no cursor is that big; keeps the sum in range
  }
  return static_cast<int>(negative ? -value : value);
}

struct DestroyImage {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};

}  // namespace

std::optional<std::string> resourceValue(std::string_view resources, std::string_view name) {
  std::optional<std::string> value;
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    const std::string_view line = resources.substr(0, end);
    resources.remove_prefix(end == std::string_view::npos ? resources.size() : end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != name) continue;
    value = std::string(trim(line.substr(colon + 1)));
  }
  return value;
}

CursorTheme chooseCursorTheme(const CursorThemeSources& sources) {
  CursorTheme theme;
  auto name = sources.themeVariable ? sources.themeVariable
                                    : resourceValue(sources.resources, "Xcursor.theme");
  if (name && !name->empty()) theme.name = std::move(*name);

  const auto size = sources.sizeVariable ? sources.sizeVariable
                                         : resourceValue(sources.resources, "Xcursor.size");
  if (size) theme.size = leadingInteger(*size);
  if (theme.size <= 0) {
    // Cursors 16 points tall.
    const auto dpi = resourceValue(sources.resources, "Xft.dpi");
    theme.size = dpi ? leadingInteger(*dpi) * 16 / 72 : 0;
  }
  if (theme.size <= 0) {
    // 16 pixels on a screen 768 high.
    theme.size = std::min(sources.screenWidth, sources.screenHeight) / 48;
  }
  return theme;
}

std::optional<CursorShape> themeCursorShape(std::initializer_list<const char*> names,
                                            const CursorTheme& theme) {
  for (const char* name : names) {
    const std::unique_ptr<XcursorImage, DestroyImage> image(
        XcursorLibraryLoadImage(name, theme.name.c_str(), theme.size));
    if (image) {
      return CursorShape{static_cast<double>(image->xhot), static_cast<double>(image->yhot),
                         static_cast<double>(image->width), static_cast<double>(image->height)};
    }
  }
  return std::nullopt;
}

}  // namespace otter::platform::x11
