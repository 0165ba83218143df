// What happens to each captured frame: the first complete one fixes the time origin, complete
// frames go to the file, idle ones carry nothing.
#include <utility>

#include "platform/core/json_line.h"
#include "recorder/session/recorder.h"

namespace otter::recorder {

void Recorder::intakeVideo(platform::VideoFrame frame, platform::CaptureFrameStatus status) {
  if (stopping_) return;
  if (status != platform::CaptureFrameStatus::complete || !frame.picture) return;
  if (options_.armed && !recording_) return;

  const std::int64_t time = frame.presentationTime;
  if (!t0_) {
    t0_ = time;
    if (writer_) writer_->startSession(time);
    if (live_) live_->setT0(time);
    {
      std::lock_guard lock(liveLock_);
      liveT0_ = static_cast<double>(time) / 1e9;
    }
    services_.emit(Event{{"event", "started"},
                         {"width", target_.width},
                         {"height", target_.height},
                         {"displayWidth", platform::jsonNumber(target_.pointSize.width)},
                         {"displayHeight", platform::jsonNumber(target_.pointSize.height)}});
  }
  // Never waits for the encoder: a frame it has no room for is left out of the file.
  if (writer_ && writer_->isReadyForMoreMediaData() && writer_->append(frame)) ++frames_;
  if (live_) live_->encode(frame);
}

bool Recorder::keepAudio(const platform::AudioBuffer& buffer) const {
  if (!options_.armed) return true;
  return t0_ && buffer.presentationTime >= *t0_;
}

void Recorder::intakeAudio(platform::AudioSource source, const platform::AudioBuffer& buffer) {
  if (stopping_) return;
  if (source == platform::AudioSource::systemAudio) {
    if (keepAudio(buffer) && systemAudio_) systemAudio_->append(buffer);
    return;
  }
  // Levels flow before the armed and time tests: also while an armed run waits for "rec".
  if (!micMeter_) {
    micMeter_.emplace();
    if (options_.monitor && options_.mic) {
      micMeter_->emplace([now = services_.now] { return static_cast<double>(now()) / 1e9; },
                         services_.emit);
    }
  }
  if (*micMeter_) (*micMeter_)->feed(buffer);
  if (keepAudio(buffer) && micAudio_) micAudio_->append(buffer);
}

void Recorder::streamStopped(const platform::CaptureError& error) {
  services_.emit(Event{{"event", "warning"}, {"message", "capture stopped: " + error.description}});
  services_.startTask([this] { stop(); });
}

}  // namespace otter::recorder
