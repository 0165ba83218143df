// Ending a run: stop the capture, close the files in order, write the events file and report.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <utility>

#include "platform/core/json_line.h"
#include "recorder/session/recorder.h"

namespace otter::recorder {

namespace {

// How long the end of a run waits for the live stream's reader to take what is still queued.
constexpr std::chrono::milliseconds kLiveDrainLimit{1000};

double secondsOf(std::int64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e9;
}

// Seconds between two host-clock times in nanoseconds.
double secondsBetween(std::int64_t from, std::int64_t to) {
  return static_cast<double>(to - from) / 1e9;
}

// Creates or replaces the file in place; a failure is not reported.
void writeEventsFile(const std::filesystem::path& path, const Event& events) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out << events.dump();
}

}  // namespace

void Recorder::stop() {
  // The test and the claim are one atomic step: only the first request runs the sequence.
  if (stopClaimed_.exchange(true)) return;

  platform::CaptureStream* stream = nullptr;
  platform::VideoFileWriter* writer = nullptr;
  // Made by a start that may still be running; from here on this sequence uses its own copies.
  LiveEncoder* live = nullptr;
  InputTracker* tracker = nullptr;
  CameraRecorder* camera = nullptr;
  {
    std::lock_guard lock(startLock_);
    if (followTimer_) services_.loop->cancelTimer(*followTimer_);
    followTimer_.reset();
    stream = stream_.get();
    writer = writer_.get();
    live = live_.get();
    tracker = tracker_.get();
    camera = camera_.get();
    // Sound stops with the picture; a buffer already queued is dropped by the barrier below.
    for (platform::AudioCapture* capture : {systemCapture_.get(), micCapture_.get()}) {
      if (capture) capture->stop();
    }
    // A stop queued behind a start that is in flight still ends the capture.
    if (stream) {
      auto done = std::make_shared<std::promise<void>>();
      auto stopped = done->get_future();
      stream->stop([done](const std::optional<platform::CaptureError>&) { done->set_value(); });
      // Waiting outside the lock would let a start slip in between; the stream never calls
      // back into the recorder from its control thread, so waiting here cannot deadlock.
      stopped.wait();
    }
  }

  const std::int64_t stopTime = services_.now();
  // The barrier: a frame handler already running finishes first, and none reaches a writer after.
  queue_.sync([this] { stopping_ = true; });
  const std::optional<std::int64_t> t0 = t0_;
  const std::int64_t frames = frames_;
  // On the loop, so that no sample, click or key is being recorded while the input stops.
  onLoop([this, tracker] {
    if (tracker) tracker->stop();
    std::lock_guard lock(startLock_);
    if (liveTimer_) services_.loop->cancelTimer(*liveTimer_);
    liveTimer_.reset();
  });
  if (live) live->finish(stopTime);

  const auto finished = [&](Event duration, std::int64_t frameCount, Event audio, Event camera) {
    return Event{{"event", "finished"},
                 {"duration", std::move(duration)},
                 {"width", target_.width},
                 {"height", target_.height},
                 {"frames", frameCount},
                 {"displayWidth", platform::jsonNumber(target_.pointSize.width)},
                 {"displayHeight", platform::jsonNumber(target_.pointSize.height)},
                 {"audio", std::move(audio)},
                 {"camera", std::move(camera)},
                 {"keyboardTracked", tracker && tracker->seesKeys()}};
  };

  if (options_.noFile) {
    Event duration = t0 ? Event(secondsBetween(*t0, stopTime)) : Event(0);
    finish(0, finished(std::move(duration), 0, Event::object(), nullptr), live);
    return;
  }

  if (!writer || !t0) {
    finish(1, platform::errorEvent(kNoFramesRecorded), live);
    return;
  }

  // One after the other, each final before the next. A video file that cannot be finished (a
  // full disk) still leaves the sound and the camera's files finished where they can be.
  const platform::VideoFileWriterStatus status = writer->finishWriting(stopTime);
  if (systemAudio_) systemAudio_->finish();
  if (micAudio_) micAudio_->finish();
  if (camera) camera->finish();
  if (!status.completed) {
    finish(1,
           platform::errorEvent(std::string(kVideoSaveFailed) + status.error.value_or("unknown")),
           live);
    return;
  }

  // The tracker was stopped on the loop above: its records no longer change.
  writeEventsFile(
      std::filesystem::path(outDir_) / "events.json",
      tracker ? tracker->exportEvents(secondsOf(*t0), secondsOf(stopTime)) : Event::object());

  Event audio = Event::object();
  const auto addTrack = [&](const char* key, const char* file,
                            const std::optional<AudioFileWriter>& track) {
    if (track && track->firstPTS()) {
      audio[key] = Event{{"file", file}, {"offset", secondsBetween(*t0, *track->firstPTS())}};
    }
  };
  addTrack("system", "system.m4a", systemAudio_);
  addTrack("mic", "mic.m4a", micAudio_);

  Event cameraReport = nullptr;
  if (camera && camera->firstPTS()) {
    cameraReport = Event{{"file", "camera.mp4"},
                         {"offset", secondsBetween(*t0, *camera->firstPTS())},
                         {"width", camera->width()},
                         {"height", camera->height()}};
  }
  finish(0, finished(secondsBetween(*t0, stopTime), frames, std::move(audio), cameraReport), live);
}

void Recorder::finish(int status, const std::optional<Event>& event, LiveEncoder* live) {
  // The process ends with the report: the stream's last messages go out whole first, unless the
  // reader has stopped taking them.
  if (live) live->waitUntilWritten(kLiveDrainLimit);
  if (event) services_.emit(*event);
  services_.exit(status);
}

}  // namespace otter::recorder
