// Decoding the first video track of a file, frame by frame in presentation order, as BGRA.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/pixel_buffer.h"

namespace otter::platform {

struct VideoSize {
  int width = 0;
  int height = 0;
};

// One decoding pass over the track.
class VideoFrameReader {
 public:
  virtual ~VideoFrameReader() = default;
  // Prepares output at `outputSize`, or at the frames' own size when absent. Returns the
  // description of the failure when reading cannot start.
  virtual std::optional<std::string> startReading(std::optional<VideoSize> outputSize) = 0;
  // Decodes the next frame and returns its presentation time in seconds from the start of the
  // track; nothing when no frame is left (at the end or after a failure, see failed()).
  virtual std::optional<double> nextFrame() = 0;
  // The current frame converted to BGRA at the output size; the buffer is reused by the next
  // call. Nothing when the frame has no pixels. Frames that are never asked for are not converted.
  virtual const PixelBuffer* framePixels() = 0;
  virtual bool failed() const = 0;
  // Readable description of the failure; empty when there is none.
  virtual std::string errorDescription() const = 0;
};

class VideoAsset {
 public:
  virtual ~VideoAsset() = default;
  // Seconds; nothing when the file does not say.
  virtual std::optional<double> duration() const = 0;
  // The coded frame size of the track; nothing when unknown.
  virtual std::optional<VideoSize> naturalSize() const = 0;
  // Nothing when no decoder can be opened for the track.
  virtual std::unique_ptr<VideoFrameReader> makeReader() = 0;
};

// Opens a file and its first video track; nothing when the file cannot be opened or holds no
// video track.
std::unique_ptr<VideoAsset> openVideoAsset(const std::string& path);

}  // namespace otter::platform
