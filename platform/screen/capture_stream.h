// A screen capture stream: grabs an area of one display at a fixed interval and hands NV12 frames
// (BT.709, video range) with their host-clock times to an output on a serial queue.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/serial_queue.h"
#include "platform/core/video_frame.h"

namespace otter::platform {

// A rectangle in whole pixels.
struct CaptureArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const CaptureArea&, const CaptureArea&) = default;
};

inline bool isEmpty(const CaptureArea& area) {
  return area.width <= 0 || area.height <= 0;
}

inline CaptureArea intersect(const CaptureArea& a, const CaptureArea& b) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

// True when `inner` lies wholly inside `outer`.
inline bool contains(const CaptureArea& outer, const CaptureArea& inner) {
  return std::int64_t{inner.x} >= outer.x && std::int64_t{inner.y} >= outer.y &&
         std::int64_t{inner.x} + inner.width <= std::int64_t{outer.x} + outer.width &&
         std::int64_t{inner.y} + inner.height <= std::int64_t{outer.y} + outer.height;
}

// What is recorded: one display, seen without the windows of some applications.
struct CaptureFilter {
  // The display's rectangle in screen coordinates (the root window's pixels).
  CaptureArea display;
  // Processes whose windows are left out of the picture: it shows the display as it would look
  // without them, the other windows whole (also where a left-out window lies on top of them) and
  // the desktop background where no other window is. A window belongs to the process its client
  // names in _NET_WM_PID, or else to the process that made it; a process is left out also with
  // the windows it made that name another (as X-Resource tells, where the server offers it).
  std::vector<std::int32_t> excludedProcessIds;
};

struct CaptureStreamConfig {
  // Region of the display to record, in display-local pixels; the whole display when absent.
  // The part that lies outside the display is not recorded.
  std::optional<CaptureArea> sourceRect;
  // Size of the delivered pictures; the region is scaled into it.
  int width = 0;
  int height = 0;
  // Interval between grabs: value / timescale seconds; both must be positive.
  std::int64_t frameIntervalValue = 1;
  std::int32_t frameIntervalTimescale = 60;
  // Pictures that may be in flight (being converted, queued or held by consumers) at once; a
  // changed picture that finds none free is dropped and the change is delivered with the next
  // frame that finds one. The grab never waits for a consumer.
  int queueDepth = 8;
};

// Whether a frame carries a new picture. The cursor is never part of the picture.
enum class CaptureFrameStatus {
  complete,  // the recorded region changed (or this is the first frame): `picture` is set
  idle,      // nothing changed in the region since the previous frame: no picture
};

struct CaptureError {
  std::string description;
};

// Called once with nothing on success, or with the error.
using CaptureCompletion = std::function<void(std::optional<CaptureError>)>;

struct CaptureStreamCallbacks {
  // One frame per grab interval, in order, on the output queue. The frame's time is when its
  // grab was made, in nanoseconds on the host clock (hostNowNanoseconds). Consumers may keep the
  // picture; it counts against the queue depth until the last one lets it go.
  std::function<void(VideoFrame frame, CaptureFrameStatus status)> output;
  // The stream stopped by itself (the connection to the display server broke, the screen can
  // no longer be read). Called once, on the stream's own thread; no frame follows it. It must not
  // wait for the stream (stop() and the other calls only queue their work, so they may be
  // called).
  std::function<void(const CaptureError& error)> stoppedWithError;
};

// Counters of the running (or last) capture, for diagnostics.
struct CaptureStreamStatistics {
  std::uint64_t completeFrames = 0;  // handed to the output queue with a picture
  std::uint64_t idleFrames = 0;
  std::uint64_t droppedFrames = 0;  // changed pictures that found no free buffer
};

// Threads: every method may be called from any thread, also from the output callback. Each one
// queues its work and returns; completions run on the stream's control thread, in the order the
// calls were made. After stop()'s completion the output is not called again. Destroying the
// stream stops it and waits; it must not be destroyed from one of its own callbacks.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;

  // Connects to the display server and starts grabbing. Fails when the display cannot be
  // opened, the screen's pixel format is not 24-bit true colour, the configuration does not fit
  // the screen, or the filter leaves applications out and the display cannot paint windows
  // apart (it lacks COMPOSITE or RENDER). Starting a running stream fails; a stopped stream can be
  // started again.
  virtual void start(CaptureCompletion completion) = 0;
  // Stops grabbing. A stream that stopped by itself, or never ran, completes without error.
  virtual void stop(CaptureCompletion completion) = 0;
  // Replaces the configuration; every frame grabbed after the completion uses it, and the first
  // of them is complete (frames grabbed before may still arrive after the completion). A
  // configuration that is refused leaves the previous one in force.
  virtual void updateConfiguration(const CaptureStreamConfig& config,
                                   CaptureCompletion completion) = 0;
  // Replaces the filter, with the same rules as the configuration.
  virtual void updateFilter(const CaptureFilter& filter, CaptureCompletion completion) = 0;
  // The next frame grabbed after this call is complete and shows the region as it is now, also
  // when nothing changed (a consumer that begins recording on a still screen needs a picture to
  // begin with). Does not wait; does nothing while the stream is stopped.
  virtual void requestCompleteFrame() = 0;

  virtual CaptureStreamStatistics statistics() const = 0;
};

// A stream on the X display `displayName` (the DISPLAY environment variable when absent),
// delivering on `outputQueue`, which must outlive the stream. Fails at once on a filter or a
// configuration that is not valid on any screen.
std::variant<std::unique_ptr<CaptureStream>, CaptureError> createX11CaptureStream(
    std::optional<std::string> displayName, const CaptureFilter& filter,
    const CaptureStreamConfig& config, SerialQueue& outputQueue, CaptureStreamCallbacks callbacks);

}  // namespace otter::platform
