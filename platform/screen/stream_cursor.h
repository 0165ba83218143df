// The pointer as a screen-cast stream reports it beside its pictures: each buffer may carry the
// pointer's place on the stream, and the cursor's image (with its hot spot) when the shape
// changed. Kept here as what the latest buffers said, in the pictures' pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/screen/capture_stream.h"

namespace otter::platform {

// What one buffer says of the pointer, as the stream's metadata puts it.
struct CursorReport {
  // 0: the buffer says nothing of the pointer (it is on another output, or hidden).
  std::uint32_t id = 0;
  // The pointer's place on the whole buffer, in pixels.
  int x = 0;
  int y = 0;
  // A new cursor image came with the buffer: its hot spot and size, in pixels.
  struct Image {
    int hotX = 0;
    int hotY = 0;
    int width = 0;
    int height = 0;
  };
  std::optional<Image> image;
};

struct StreamCursor {
  // On the picture (after the compositor's crop); nothing until the pointer was first on it.
  struct Place {
    double x = 0;
    double y = 0;
  };
  std::optional<Place> place;
  std::optional<CursorReport::Image> image;
};

// `last` after `report`, for pictures that show `picture` of the buffer (the crop). A pointer
// the stream does not have, or whose place lies off the picture, keeps its last place: the
// pointer is somewhere the recording does not show. An image of no size says nothing.
StreamCursor updatedCursor(StreamCursor last, const CursorReport& report,
                           const CaptureArea& picture);

}  // namespace otter::platform
