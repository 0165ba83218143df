#include "platform/screen/screen_backend.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/session_type.h"
#include "platform/screen/shareable_content_portal.h"

namespace otter::platform {

RecordingScreen connectRecordingScreen(const RecordingTarget& target) {
  RecordingScreen screen;
  if (isWaylandSession()) {
    PortalContentRequest request;
    request.type = target.window ? ScreenCastSourceType::window : ScreenCastSourceType::monitor;
    request.windowID = target.windowID.value_or(0);
    request.tokenTarget = target.window ? "window-" + std::to_string(request.windowID)
                                        : "display-" + std::to_string(target.displayID);
    request.framesPerSecond = target.framesPerSecond;
    auto content = makePortalShareableContent(std::move(request));
    // The content lives as long as the recorder, which outlives its streams.
    screen.createStream = [portal = content.get()](
                              const CaptureFilter& filter, const CaptureStreamConfig& config,
                              SerialQueue& queue, CaptureStreamCallbacks callbacks) {
      return portal->createCaptureStream(filter, config, queue, std::move(callbacks));
    };
    screen.streamPointer = [portal = content.get()] { return portal->pointerSource(); };
    screen.content = std::move(content);
    screen.leavesOutApplications = false;
    return screen;
  }
  auto connected = connectShareableContent();
  if (auto* source = std::get_if<std::unique_ptr<ShareableContentSource>>(&connected)) {
    screen.content = std::move(*source);
  }
  screen.createStream = [](const CaptureFilter& filter, const CaptureStreamConfig& config,
                           SerialQueue& queue, CaptureStreamCallbacks callbacks) {
    return createX11CaptureStream(std::nullopt, filter, config, queue, std::move(callbacks));
  };
  return screen;
}

}  // namespace otter::platform
