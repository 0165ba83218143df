// Screen pictures to the video's NV12 pictures, scaled when the sizes differ: the capture back
// ends' last step before a frame goes out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/core/video_frame.h"

namespace otter::platform {

// Byte layouts of the 32-bit pixels the display servers hand out.
enum class ScreenPixelFormat {
  bgrx,  // blue first
  rgbx,  // red first
  xrgb,  // padding first, then red
  xbgr,  // padding first, then blue
};

// Not thread-safe: one per converting thread.
class Nv12Converter {
 public:
  Nv12Converter();
  ~Nv12Converter();
  Nv12Converter(Nv12Converter&&) noexcept;
  Nv12Converter& operator=(Nv12Converter&&) noexcept;

  // Whether pictures of `format` at sourceWidth x sourceHeight can be made into width x height
  // ones; sets up the scaler for them.
  bool prepare(ScreenPixelFormat format, int sourceWidth, int sourceHeight, int width, int height);

  // Fills `picture` (whose size is the target) from `source`, rows `stride` bytes apart. False
  // when the sizes cannot be converted. The same size takes our own loop (about twice as fast as
  // libswscale), another one libswscale's bilinear scaler; both BT.709, video range.
  bool convert(const std::uint8_t* source, std::ptrdiff_t stride, ScreenPixelFormat format,
               int sourceWidth, int sourceHeight, Nv12Picture& picture);

 private:
  struct Scaler;
  std::unique_ptr<Scaler> scaler_;
};

}  // namespace otter::platform
