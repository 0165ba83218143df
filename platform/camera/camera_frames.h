// Turning the bytes of one camera frame into an NV12 picture (BT.709, video range), whatever
// format the camera sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/camera/camera_formats.h"
#include "platform/core/video_frame.h"

namespace otter::platform::camera {

// How a camera's samples encode colour. Cameras mostly use BT.601 (and JPEG always does, at
// full range); the encoders expect BT.709 at video range.
struct YcbcrEncoding {
  bool bt709 = false;  // else BT.601
  bool fullRange = false;

  friend bool operator==(const YcbcrEncoding&, const YcbcrEncoding&) = default;
};

inline constexpr YcbcrEncoding kVideoEncoding{true, false};
inline constexpr YcbcrEncoding kJpegEncoding{false, true};

// Where a frame's samples lie in the buffer the camera fills.
struct FrameLayout {
  PixelFormat format = PixelFormat::nv12;
  int width = 0;
  int height = 0;
  // Bytes from one row of the first plane to the next (V4L2's bytesperline); anything shorter
  // than a row means rows without padding. The planes of NV12 and I420 follow one another.
  std::ptrdiff_t bytesPerLine = 0;
  // Of the uncompressed formats; a JPEG frame is decoded as JPEG's own.
  YcbcrEncoding encoding;
};

class FrameConverter {
 public:
  explicit FrameConverter(const FrameLayout& layout);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // The frame held in `size` bytes at `bytes`; null when they are too few for the layout, or
  // for a JPEG that is corrupt or cut off. A JPEG frame's picture has the JPEG's own size.
  std::shared_ptr<Nv12Picture> convert(const std::uint8_t* bytes, std::size_t size);

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace otter::platform::camera
