// What can be recorded on a Wayland desktop: the one source the user picked in the screen-cast
// portal's chooser (an output, or a window the compositor keeps alone), seen as one display, and
// the capture streams of its PipeWire stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/input/input_monitor.h"
#include "platform/screen/capture_stream.h"
#include "platform/screen/screencast_portal.h"
#include "platform/screen/shareable_content.h"

namespace otter::platform {

class PortalShareableContent : public ShareableContentSource {
 public:
  virtual std::variant<std::unique_ptr<CaptureStream>, CaptureError> createCaptureStream(
      const CaptureFilter& filter, const CaptureStreamConfig& config, SerialQueue& outputQueue,
      CaptureStreamCallbacks callbacks) = 0;

  // The pointer as the stream reports it, in the display's logical coordinates (those of
  // content()); null before access was granted and when the desktop does not report it.
  virtual std::shared_ptr<const PointerSource> pointerSource() const = 0;
};

struct PortalContentRequest {
  ScreenCastSourceType type = ScreenCastSourceType::monitor;
  // The window identifier the recording asks for; the content lists the chosen window under it.
  std::uint32_t windowID = 0;
  // Names the stored restore token: one per display or window recorded.
  std::string tokenTarget;
  int framesPerSecond = 60;
};

// Opens nothing yet: requestAccess() runs the portal's flow (and its chooser) and connects the
// stream; content() and the streams are there once it has succeeded.
std::unique_ptr<PortalShareableContent> makePortalShareableContent(PortalContentRequest request);

}  // namespace otter::platform
