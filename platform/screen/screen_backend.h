// Which screen back end a recording uses: the X display, or on a Wayland session the desktop's
// screen-cast portal with PipeWire (there an X client sees only XWayland, whose root window holds
// none of the Wayland windows: a black recording).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "platform/input/input_monitor.h"
#include "platform/screen/capture_stream.h"
#include "platform/screen/shareable_content.h"

namespace otter::platform {

using CaptureStreamMaker = std::function<std::variant<std::unique_ptr<CaptureStream>, CaptureError>(
    const CaptureFilter& filter, const CaptureStreamConfig& config, SerialQueue& outputQueue,
    CaptureStreamCallbacks callbacks)>;

// What a recording asks of the screen.
struct RecordingTarget {
  // A window recording (the portal's chooser offers windows); else a display or an area of one.
  bool window = false;
  // The parent's identifiers of the target; on Wayland they only name the stored portal token.
  std::optional<std::uint32_t> windowID;
  std::uint32_t displayID = 0;
  int framesPerSecond = 60;
};

struct RecordingScreen {
  // Null when the X display cannot be reached.
  std::unique_ptr<ShareableContentSource> content;
  CaptureStreamMaker createStream;
  // Whether the streams honour CaptureFilter::excludedProcessIds in a display or area recording.
  // The portal offers no way to leave a window out: there the filter is ignored.
  bool leavesOutApplications = true;
  // The pointer as the screen's stream reports it, once access to the screen has been granted:
  // on Wayland, where no client may read the pointer otherwise. Absent on X11; yields null when
  // the desktop does not report the pointer.
  std::function<std::shared_ptr<const PointerSource>()> streamPointer;
};

// The back end of this session. Nothing is asked of the desktop yet: the portal's chooser waits
// for the content's requestAccess().
RecordingScreen connectRecordingScreen(const RecordingTarget& target);

}  // namespace otter::platform
