// Pictures of the windows a window picker lists: a thumbnail of each window's own content and
// the icon its application gives it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/rgba_picture.h"

namespace otter::platform {

class WindowPictures {
 public:
  virtual ~WindowPictures() = default;
  // The window's own content (also the parts other windows cover), scaled to width x height;
  // nothing when it cannot be read (the window is gone or unmapped, the display lacks COMPOSITE).
  // Safe to call from several threads at once (the listing runs up to 4 at a time).
  virtual std::optional<RgbaPicture> windowContent(std::uint32_t windowID, int width,
                                                   int height) = 0;
  // The window's icon from _NET_WM_ICON: of the sizes it offers the one nearest `size` (prefer the
  // smallest one at least `size`, else the largest), scaled to exactly size x size, alpha kept;
  // nothing when the window has no icon or the property is malformed (check every length against
  // the property's actual size: it is outside input). Same thread rules.
  virtual std::optional<RgbaPicture> windowIcon(std::uint32_t windowID, int size) = 0;
};

// A connection of its own to the X display (DISPLAY when absent); null when it cannot connect.
std::unique_ptr<WindowPictures> connectWindowPictures(
    const std::optional<std::string>& displayName = std::nullopt);

}  // namespace otter::platform
