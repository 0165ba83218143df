#include "recorder/session/recorder.h"

#include <cmath>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include "recorder/live/stream_messages.h"
#include "recorder/media/file_write_warning.h"
#include "recorder/session/video_settings.h"

namespace otter::recorder {

namespace {

constexpr std::chrono::milliseconds kActivationPause{350};
constexpr std::chrono::milliseconds kLiveInputInterval{50};

StartResult failed(SessionError error) {
  return {StartResult::Outcome::failed, std::move(error)};
}

StartResult stoppedWhileStarting() {
  return {StartResult::Outcome::stopped, {}};
}

Event warning(std::string message) {
  return Event{{"event", "warning"}, {"message", std::move(message)}};
}

// Pixels per point of a display; the window system may report none.
double scaleOf(const platform::DisplayInfo& display) {
  if (display.modePixels && display.bounds.width > 0 && display.modePixels->width > 0) {
    return static_cast<double>(display.modePixels->width) / display.bounds.width;
  }
  return 1.0;
}

int toPixels(double points, double scale) {
  const double pixels = std::round(points * scale);
  if (!(pixels > -1e9 && pixels < 1e9)) return 0;
  return static_cast<int>(pixels);
}

}  // namespace

Recorder::Recorder(Options options, RecorderServices services)
    : options_(std::move(options)), services_(std::move(services)), outDir_(options_.outDir) {}

Recorder::~Recorder() {
  std::lock_guard lock(startLock_);
  if (followTimer_ && services_.loop) services_.loop->cancelTimer(*followTimer_);
  if (liveTimer_ && services_.loop) services_.loop->cancelTimer(*liveTimer_);
}

StartResult Recorder::start() {
  // The output directory, with any missing parents.
  {
    std::error_code error;
    std::filesystem::create_directories(outDir_, error);
    if (error || !std::filesystem::is_directory(outDir_, error)) {
      const std::string reason =
          error ? error.message() : std::make_error_code(std::errc::not_a_directory).message();
      return failed({"폴더를 만들 수 없습니다: " + outDir_ + " (" + reason + ")"});
    }
  }

  if (!services_.content) return failed({kScreenRecordingNotPermitted});
  if (auto denied = services_.content->requestAccess()) {
    if (!denied->permission) return failed({denied->reason});
    return failed({denied->reason.empty()
                       ? std::string(kScreenRecordingNotPermitted)
                       : std::string(kScreenRecordingNotPermitted) + " (" + denied->reason + ")"});
  }
  const std::optional<platform::ShareableContent> content = services_.content->content();
  if (!content) return failed({"화면 구성을 읽을 수 없습니다 (the display server went away)"});

  const WindowBoundsProvider bounds = [source = services_.content](std::uint32_t windowID) {
    return source->windowBounds(windowID);
  };
  auto chosen = chooseCaptureTarget(*content, options_, bounds);
  if (auto* error = std::get_if<SessionError>(&chosen)) return failed(*error);
  target_ = std::get<CaptureTarget>(std::move(chosen));
  // A rate of zero or below makes no frame interval; the grabber cannot run without one.
  if (!target_.config.minimumFrameInterval.isValid()) {
    return failed({kFrameRateUnsupported});
  }
  config_ = target_.config;
  {
    std::lock_guard lock(excludedLock_);
    excludedPids_ = target_.excludedPids;
    if (target_.leftOutPid) excludedPids_.insert(target_.leftOutPid);
  }
  if (target_.leftOutPid && !services_.screenLeavesOutApplications) {
    services_.emit(warning(kApplicationsNotLeftOut));
  }

  prepareTracker();

  if (options_.live) {
    if (auto error = prepareLiveStream()) return failed(*error);
  }

  // The sound sources are checked before any file is made, so a missing sound server or device
  // fails the start without leaving a half-written video behind.
  if (options_.systemAudio) {
    if (auto error = addAudioOutput(platform::AudioSource::systemAudio)) return failed(*error);
  }
  if (options_.mic) {
    if (auto error = addAudioOutput(platform::AudioSource::microphone)) return failed(*error);
  }

  if (!options_.noFile) {
    if (auto error = prepareWriters()) return failed(*error);
    if (options_.camera) startCamera(*options_.camera);
  }

  platform::CaptureStreamCallbacks callbacks;
  callbacks.output = [this](platform::VideoFrame frame, platform::CaptureFrameStatus status) {
    intakeVideo(std::move(frame), status);
  };
  callbacks.stoppedWithError = [this](const platform::CaptureError& error) {
    streamStopped(error);
  };
  std::set<std::int32_t> excluded;
  {
    std::lock_guard lock(excludedLock_);
    excluded = excludedPids_;
  }
  auto created = services_.createStream(captureFilter(excluded), captureConfig(), queue_,
                                        std::move(callbacks));
  if (auto* error = std::get_if<platform::CaptureError>(&created)) {
    return failed({error->description});
  }
  {
    std::lock_guard lock(startLock_);
    stream_ = std::get<std::unique_ptr<platform::CaptureStream>>(std::move(created));
  }

  if (stopClaimed_) return stoppedWhileStarting();
  if (tracker_ && !tracker_->seesPointer()) services_.emit(warning(kPointerNotTracked));
  if (!tracker_ || !tracker_->seesKeys()) services_.emit(warning(kKeysNotTracked));
  services_.emit(Event{{"event", "prepared"}});
  services_.go->wait();
  if (stopClaimed_) return stoppedWhileStarting();

  if (target_.ownerPid != 0 && services_.content->activateApplication(target_.ownerPid)) {
    services_.sleep(kActivationPause);
  }

  if (!options_.armed) startTracker();
  if (options_.live) startLiveInput();

  {
    // Under the lock, so a stop request either comes first (and nothing starts) or queues its
    // stop behind this start.
    std::unique_lock lock(startLock_);
    if (stopClaimed_) return stoppedWhileStarting();
    platform::CaptureStream* stream = stream_.get();
    auto done = std::make_shared<std::promise<std::optional<platform::CaptureError>>>();
    auto started = done->get_future();
    stream->start(
        [done](std::optional<platform::CaptureError> error) { done->set_value(std::move(error)); });
    lock.unlock();
    if (auto error = started.get()) return failed({error->description});
  }
  {
    std::lock_guard lock(startLock_);
    if (stopClaimed_) return stoppedWhileStarting();
    for (platform::AudioCapture* capture : {systemCapture_.get(), micCapture_.get()}) {
      if (!capture) continue;
      if (auto error = capture->start()) return failed({error->description});
    }
  }

  startFollowingWindow();
  if (!options_.armed) return {};

  services_.emit(Event{{"event", "capturing"}});
  services_.rec->wait();
  if (stopClaimed_) return stoppedWhileStarting();
  startTracker();
  // Set on this thread before the stream existed for anyone else, and never replaced.
  platform::CaptureStream* stream = stream_.get();
  queue_.sync([this, stream] {
    recording_ = true;
    // Only changed pictures arrive on their own; on a still screen the recording would wait
    // forever for the first frame it needs.
    stream->requestCompleteFrame();
  });
  return {};
}

void Recorder::startCamera(const std::string& deviceID) {
  CameraServices camera;
  camera.openCamera = services_.openCamera;
  camera.createWriter = services_.createVideoWriter;
  camera.now = [now = services_.now] { return static_cast<double>(now()) / 1e9; };
  camera.emit = services_.emit;
  camera.runAfter = services_.runAfter;
  auto recorder = std::make_unique<CameraRecorder>(
      (std::filesystem::path(outDir_) / "camera.mp4").string(), camera);
  if (options_.monitor) {
    recorder->setPreview(std::make_unique<CameraPreview>(
        camera.now, services_.emit, services_.encodePreview, services_.previewWanted));
  }
  if (auto error = recorder->start(deviceID)) {
    // The run goes on without the camera.
    services_.emit(warning(error->description));
    return;
  }
  // The screen starts once the camera's picture has warmed up.
  recorder->waitUntilReady();
  std::lock_guard lock(startLock_);
  camera_ = std::move(recorder);
}

void Recorder::prepareTracker() {
  if (!services_.createInputMonitor) return;
  std::unique_ptr<platform::InputMonitor> monitor = services_.createInputMonitor();
  if (!monitor) return;
  TrackedBoundsProvider provider;
  if (target_.crop) {
    // Positions follow the window as it moves, measured against the crop that records it.
    provider = [content = services_.content, crop = *target_.crop]() -> std::optional<Rect> {
      const std::optional<Rect> bounds = content->windowBounds(crop.windowID);
      if (!bounds) return std::nullopt;
      return crop.rectFor(*bounds);
    };
  }
  auto tracker = std::make_unique<InputTracker>(
      target_.inputBounds, std::move(provider), *monitor,
      [now = services_.now] { return static_cast<double>(now()) / 1e9; });
  std::lock_guard lock(startLock_);
  inputMonitor_ = std::move(monitor);
  tracker_ = std::move(tracker);
}

void Recorder::onLoop(const std::function<void()>& work) {
  if (services_.loop->isLoopThread()) {
    work();
    return;
  }
  std::promise<void> done;
  services_.loop->post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void Recorder::startTracker() {
  if (!tracker_) return;
  onLoop([this] {
    if (!stopClaimed_) tracker_->start(*services_.loop);
  });
}

void Recorder::startLiveInput() {
  std::lock_guard lock(startLock_);
  if (stopClaimed_) return;
  liveTimer_ = services_.loop->addRepeatingTimer(kLiveInputInterval, [this] { liveInputTick(); });
}

void Recorder::liveInputTick() {
  if (!tracker_) return;
  std::optional<double> t0;
  {
    std::lock_guard lock(liveLock_);
    t0 = liveT0_;
  }
  if (!t0) return;  // no frame yet: the records wait for a later tick
  std::optional<Event> input = tracker_->liveFlush(*t0);
  if (!input) return;
  (*input)["event"] = "input";
  services_.emit(*input);
}

std::optional<SessionError> Recorder::prepareLiveStream() {
  {
    std::lock_guard lock(startLock_);
    live_ = std::make_unique<LiveEncoder>(services_.writeLive, services_.liveFrameWritten);
  }
  // With a file, the file's encoder feeds the stream too (prepareWriters); a second encode of
  // every frame would not fit beside the capture.
  if (!options_.noFile) return std::nullopt;
  platform::VideoFileWriterSettings settings =
      videoFileSettings(target_.width, target_.height, options_.fps);
  settings.averageBitRate = liveBitRate(target_.width, target_.height);
  settings.encodedFrames = live_->frameHandler();
  auto created = services_.createVideoWriter("", settings);
  if (auto* error = std::get_if<platform::VideoFileWriterError>(&created)) {
    return SessionError{"라이브 인코더를 만들 수 없습니다 (" + std::to_string(error->status) + ")"};
  }
  live_->attachOwn(std::get<std::unique_ptr<platform::VideoFileWriter>>(std::move(created)));
  return std::nullopt;
}

std::optional<SessionError> Recorder::prepareWriters() {
  const std::string path = (std::filesystem::path(outDir_) / "video.mp4").string();
  platform::VideoFileWriterSettings settings =
      videoFileSettings(target_.width, target_.height, options_.fps);
  if (live_) settings.encodedFrames = live_->frameHandler();
  settings.writeFailed = [emit = services_.emit, path](const std::string& reason) {
    emit(fileWriteWarning(path, reason));
  };
  auto created = services_.createVideoWriter(path, settings);
  if (auto* error = std::get_if<platform::VideoFileWriterError>(&created)) {
    return SessionError{error->description};
  }
  {
    std::lock_guard lock(startLock_);
    writer_ = std::get<std::unique_ptr<platform::VideoFileWriter>>(std::move(created));
  }
  if (live_) live_->attach(*writer_);
  const auto trackPath = [this](const char* name) {
    return (std::filesystem::path(outDir_) / name).string();
  };
  if (options_.systemAudio) {
    systemAudio_.emplace(trackPath("system.m4a"), services_.createAudioTrack, services_.emit);
  }
  if (options_.mic) {
    micAudio_.emplace(trackPath("mic.m4a"), services_.createAudioTrack, services_.emit);
  }
  return std::nullopt;
}

std::optional<SessionError> Recorder::addAudioOutput(platform::AudioSource source) {
  platform::AudioCaptureCallbacks callbacks;
  callbacks.output = [this, source](platform::AudioBuffer buffer) { intakeAudio(source, buffer); };
  // The run goes on without the source; its track ends where the sound stopped.
  callbacks.stopped = [this](const platform::AudioCaptureError& error) {
    services_.emit(warning("audio capture stopped: " + error.description));
  };
  const std::optional<std::string> device =
      source == platform::AudioSource::microphone ? options_.micDevice : std::nullopt;
  auto created = services_.createAudioCapture(source, device, queue_, std::move(callbacks));
  if (auto* error = std::get_if<platform::AudioCaptureError>(&created)) {
    return SessionError{error->description};
  }
  std::lock_guard lock(startLock_);
  auto& slot = source == platform::AudioSource::systemAudio ? systemCapture_ : micCapture_;
  slot = std::get<std::unique_ptr<platform::AudioCapture>>(std::move(created));
  return std::nullopt;
}

platform::CaptureStreamConfig Recorder::captureConfig() const {
  const double scale = scaleOf(target_.display);
  platform::CaptureStreamConfig config;
  config.width = static_cast<int>(config_.width);
  config.height = static_cast<int>(config_.height);
  config.frameIntervalValue = config_.minimumFrameInterval.value;
  config.frameIntervalTimescale = config_.minimumFrameInterval.timescale;
  config.queueDepth = config_.queueDepth;
  if (config_.sourceRect) {
    const Rect& r = *config_.sourceRect;
    config.sourceRect = platform::CaptureArea{toPixels(r.x, scale), toPixels(r.y, scale),
                                              toPixels(r.width, scale), toPixels(r.height, scale)};
  }
  return config;
}

platform::CaptureFilter Recorder::captureFilter(const std::set<std::int32_t>& excluded) const {
  platform::CaptureFilter filter;
  const double scale = scaleOf(target_.display);
  const Rect& b = target_.display.bounds;
  filter.display = {toPixels(b.x, scale), toPixels(b.y, scale), toPixels(b.width, scale),
                    toPixels(b.height, scale)};
  filter.excludedProcessIds.assign(excluded.begin(), excluded.end());
  return filter;
}

std::int64_t Recorder::frames() const {
  std::int64_t frames = 0;
  queue_.sync([&] { frames = frames_; });
  return frames;
}

std::optional<std::int64_t> Recorder::t0() const {
  std::optional<std::int64_t> t0;
  queue_.sync([&] { t0 = t0_; });
  return t0;
}

std::int64_t Recorder::followTicks() const {
  return followTicks_;
}

}  // namespace otter::recorder
