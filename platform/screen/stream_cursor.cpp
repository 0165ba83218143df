#include "platform/screen/stream_cursor.h"

namespace otter::platform {

StreamCursor updatedCursor(StreamCursor last, const CursorReport& report,
                           const CaptureArea& picture) {
  if (report.id == 0) return last;
  if (report.image && report.image->width > 0 && report.image->height > 0) {
    last.image = report.image;
  }
  const int x = report.x - picture.x;
  const int y = report.y - picture.y;
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return last;
  last.place = StreamCursor::Place{static_cast<double>(x), static_cast<double>(y)};
  return last;
}

}  // namespace otter::platform
