// The host times of captured sound, worked out from the sound server's timing reports and kept
// continuous from one buffer to the next.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace otter::platform {

// Nanoseconds that `frames` frames last at `rate` frames per second (negative for negative
// counts), exact to the nanosecond below and without overflow for years of sound.
inline std::int64_t framesToNanoseconds(std::int64_t frames, std::int64_t rate) {
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  return frames / rate * kNanosecondsPerSecond + frames % rate * kNanosecondsPerSecond / rate;
}

// One stream's clock. Frames are counted from the stream's start, holes included; every time is
// on the host clock in nanoseconds.
class AudioCaptureClock {
 public:
  // The server's account of the stream: it had written the stream up to `writeFrame` at `time`,
  // and the frame there was taken `deviceOffset` after `time`: earlier (negative) by what the
  // input device still held, later, for an output's monitor, by what the output had yet to play
  // (a monitor is fed as the output mixes, ahead of what is heard).
  struct Report {
    std::int64_t time = 0;
    std::int64_t writeFrame = 0;
    std::int64_t deviceOffset = 0;
  };

  // The server's figures jitter well below a millisecond; a larger difference between them and
  // the running time means the clocks really moved apart.
  static constexpr std::int64_t kReanchorTolerance = 3'000'000;
  // How long reading waits for the first report (the server is asked for one as the stream
  // starts and answers within a round trip) before arrival times have to do.
  static constexpr std::int64_t kFirstReportWait = 200'000'000;

  explicit AudioCaptureClock(std::int64_t rate) : rate_(rate) {}

  // A new stream starts at `now`, at frame 0.
  void restart(std::int64_t now) {
    startedAt_ = now;
    position_ = 0;
    anchored_ = false;
    report_.reset();
  }

  void report(const Report& report) { report_ = report; }

  // Before reading the `queuedFrames` frames waiting at `now`, the next of which is the one at
  // the current position. False while the first report is still awaited (read later). Otherwise
  // re-anchors the running time when the server's account has moved away from it.
  bool prepare(std::int64_t now, std::int64_t queuedFrames) {
    std::optional<std::int64_t> measured;
    if (report_) {
      measured = report_->time + framesToNanoseconds(position_ - report_->writeFrame, rate_) +
                 report_->deviceOffset;
    } else if (!anchored_) {
      if (now - startedAt_ < kFirstReportWait) return false;
      measured = now - framesToNanoseconds(queuedFrames, rate_);  // the newest one taken now
    }
    if (measured && (!anchored_ || std::abs(*measured - next()) > kReanchorTolerance)) {
      anchored_ = true;
      anchorTime_ = *measured;
      anchorPosition_ = position_;
    }
    return true;
  }

  // Time of the frame at the current position, then moves past `frames` frames (a hole's too, so
  // that what follows keeps its time). Only after a successful prepare().
  std::int64_t advance(std::int64_t frames) {
    const std::int64_t time = next();
    position_ += frames;
    return time;
  }

  std::int64_t position() const { return position_; }

 private:
  std::int64_t next() const {
    return anchorTime_ + framesToNanoseconds(position_ - anchorPosition_, rate_);
  }

  std::int64_t rate_;
  std::int64_t startedAt_ = 0;
  std::int64_t position_ = 0;
  bool anchored_ = false;
  std::int64_t anchorTime_ = 0;
  std::int64_t anchorPosition_ = 0;
  std::optional<Report> report_;
};

}  // namespace otter::platform
