// The capture stream of a Wayland desktop: the screen-cast portal's PipeWire stream, read into
// NV12 frames. The compositor sends a picture only when the screen changed, so a still screen
// costs nothing and makes no frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "platform/core/serial_queue.h"
#include "platform/screen/capture_stream.h"
#include "platform/screen/stream_cursor.h"

namespace otter::platform {

// One PipeWire stream of a portal session, connected from its first use to the end of the run,
// so that the pictures' size is known before the recording is set up. Capture streams made on it
// deliver its pictures, one capture at a time.
class PipeWireScreen {
 public:
  // Connects to the remote the portal opened (the screen takes `remoteFd`) and to its node,
  // asking for at most `maxFramesPerSecond` pictures a second.
  static std::variant<std::shared_ptr<PipeWireScreen>, CaptureError> connect(
      int remoteFd, std::uint32_t nodeId, int maxFramesPerSecond);

  virtual ~PipeWireScreen() = default;

  // The size in pixels of the stream's pictures (after the compositor's crop), waiting up to
  // `timeout` for the first one; nothing when none came and no format was agreed.
  virtual std::optional<CaptureArea> waitForPicture(std::chrono::milliseconds timeout) = 0;
  // The same, now.
  virtual std::optional<CaptureArea> pictureSize() const = 0;

  // The pointer as the stream's buffers last reported it, in the pictures' pixels; nothing when
  // the stream carries no cursor metadata.
  virtual StreamCursor cursor() const = 0;

  // The stream ended from outside (the desktop closed the session): a capture that runs stops
  // with `error`, and no capture can start again.
  virtual void end(const CaptureError& error) = 0;

  // A capture stream over this screen. The filter's display is the picture's rectangle; a
  // source rectangle is in the picture's pixels. Applications cannot be left out: the desktop
  // already keeps a window source alone.
  virtual std::variant<std::unique_ptr<CaptureStream>, CaptureError> createCaptureStream(
      const CaptureFilter& filter, const CaptureStreamConfig& config, SerialQueue& outputQueue,
      CaptureStreamCallbacks callbacks) = 0;
};

}  // namespace otter::platform
