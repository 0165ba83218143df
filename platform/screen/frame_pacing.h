// When the X11 capture grabs a frame and when it marks an interval with an idle frame: the pacing
// policy of the grab thread, apart from the X server, the threads and the clock, so that it can
// be tested on its own.
//
// Frames are grabbed as soon as the recorded area changes (after a short settling pause, so a
// picture drawn in several requests is taken whole), never more often than the frame interval on
// average; an idle frame marks each interval without a change. Grabbing on the change rather than
// on a fixed tick keeps a source that redraws at the frame rate from being sampled between its
// pictures, which would skip one picture and repeat the next.
#pragma once

#include <chrono>

namespace otter::platform {

// The pacing state of one capture run. Times are on the caller's monotonic clock, passed in; the
// pacer never reads a clock itself.
//
// The caller's loop, each time it wakes up: reports what it has learnt (requestCompleteFrame(),
// setInterval(), changeSeen()), asks next(), does what it says and reports how that went
// (frameGrabbed() or frameDropped() after `grab`, idleFrameEmitted() after `idle`), then sleeps
// until wakeAt() or until something happens, whichever comes first. Waking up early changes
// nothing (but see setInterval() and requestCompleteFrame()).
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = std::chrono::nanoseconds;

  enum class Action {
    wait,  // nothing to do before wakeAt()
    grab,  // grab a complete frame now
    idle,  // emit an idle frame now: the interval passed without a change
  };

  // Grabs allowed now: one more each interval, at most kBurst banked, so a late grab can be
  // followed closely by the next without the average passing the frame rate.
  static constexpr double kBurst = 2.0;
  // The settling pause after a change: this long, or an eighth of the interval when that is
  // shorter.
  static constexpr Duration kLongestSettle = std::chrono::milliseconds(2);

  // A run that starts at `start` with frames `interval` apart. Its first frame is a complete one,
  // grabbed at once: it shows the screen as it is.
  FramePacer(Duration interval, TimePoint start);

  // New settings change the frame interval; the frames already taken keep their times. The
  // credit gathered since the last next() is counted in the new interval.
  void setInterval(Duration interval);

  // The next frame is a complete one, grabbed at once (after the spacing, without the settling
  // pause): new settings change the picture, or a consumer waits for it. The credit is raised to
  // one grab; the time since the last next() is added to it after that.
  void requestCompleteFrame();

  // The recorded area changed; noticed at `now`.
  void changeSeen(TimePoint now);

  // What to do at `now`.
  Action next(TimePoint now);

  // The grab that next() asked for at `now` went to the converter.
  void frameGrabbed(TimePoint now);
  // The grab that next() asked for at `now` found no free buffer: it is tried again half an
  // interval later, and the change it was for is kept.
  void frameDropped(TimePoint now);
  // The idle frame next() asked for at `now` went out.
  void idleFrameEmitted(TimePoint now);

  // When next() will have something to do, unless something is reported before then; valid
  // after next() and the report of what it asked for.
  TimePoint wakeAt() const { return wakeAt_; }

 private:
  Duration interval_;
  TimePoint lastFrame_;   // the last frame, grabbed, dropped or idle (for spacing and idle ticks)
  TimePoint changeTime_;  // when the first undelivered change was noticed
  double credit_ = 1.0;   // grabs allowed at creditTime_
  TimePoint creditTime_;
  bool forceComplete_ = true;  // the first frame shows the screen as it is
  bool changePending_ = false;
  TimePoint wakeAt_;
};

}  // namespace otter::platform
