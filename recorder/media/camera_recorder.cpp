#include "recorder/media/camera_recorder.h"

#include "recorder/media/file_write_warning.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace otter::recorder {

namespace {

constexpr double kWarmupTimeout = 3.0;
constexpr std::chrono::milliseconds kSafetyDelay{4000};
constexpr int kLitFramesNeeded = 3;
constexpr int kCameraKeyFrameInterval = 30;
// Frames that may wait for the camera file's encoder: a quarter of a second at 30 frames a
// second, so that a busy moment (the screen's own start) drops no camera frame. A 720p frame is
// 1.4 MB.
constexpr int kCameraQueueDepth = 8;

Event warning(std::string message) {
  return Event{{"event", "warning"}, {"message", std::move(message)}};
}

// The top-left width x height of a picture, for a camera whose size is odd.
std::shared_ptr<const platform::Nv12Picture> cropped(const platform::Nv12Picture& source, int width,
                                                     int height) {
  auto picture = std::make_shared<platform::Nv12Picture>(width, height);
  for (int y = 0; y < height; ++y)
    std::memcpy(picture->luma() + y * picture->lumaStride(),
                source.luma() + y * source.lumaStride(), static_cast<std::size_t>(width));
  for (int y = 0; y < height / 2; ++y)
    std::memcpy(picture->chroma() + y * picture->chromaStride(),
                source.chroma() + y * source.chromaStride(), static_cast<std::size_t>(width));
  return picture;
}

}  // namespace

// What the safety timer may still reach once the recorder is gone.
struct CameraRecorder::Shared {
  std::mutex lock;
  CameraRecorder* recorder = nullptr;  // null once the recorder is destroyed
};

std::optional<int> sampledLumaMean(const platform::Nv12Picture* picture) {
  if (!picture || !picture->luma()) return std::nullopt;
  const int w = picture->width();
  const int h = picture->height();
  if (h <= 0) return std::nullopt;
  const int rowStep = h >= 16 ? h / 16 : 1;
  const int columnStep = w >= 24 ? w / 24 : 1;
  std::int64_t sum = 0;
  std::int64_t samples = 0;
  for (int y = h / 16; y < h; y += rowStep) {
    const std::uint8_t* row = picture->luma() + y * picture->lumaStride();
    for (int x = w / 24; x < w; x += columnStep) {
      sum += row[x];
      ++samples;
    }
  }
  if (samples == 0) return std::nullopt;
  return static_cast<int>(sum / samples);
}

std::int64_t cameraBitRate(std::int64_t width, std::int64_t height) {
  return std::clamp<std::int64_t>(4 * width * height, 3'000'000, 12'000'000);
}

CameraRecorder::CameraRecorder(std::string path, CameraServices services)
    : path_(std::move(path)), services_(std::move(services)), shared_(std::make_shared<Shared>()) {
  shared_->recorder = this;
}

CameraRecorder::~CameraRecorder() {
  {
    std::lock_guard lock(shared_->lock);
    shared_->recorder = nullptr;
  }
  if (capture_) capture_->stop();
}

std::optional<platform::CameraError> CameraRecorder::start(const std::string& deviceID) {
  platform::CameraCallbacks callbacks;
  callbacks.frame = [this](platform::CameraFrame frame) { handle(std::move(frame)); };
  callbacks.stopped = [this](const platform::CameraError& error) { cameraStopped(error); };
  auto opened = services_.openCamera(deviceID, queue_, std::move(callbacks));
  if (auto* error = std::get_if<platform::CameraError>(&opened)) return *error;
  capture_ = std::get<std::unique_ptr<platform::CameraCapture>>(std::move(opened));

  services_.runAfter(kSafetyDelay, [shared = shared_] {
    std::lock_guard lock(shared->lock);
    CameraRecorder* recorder = shared->recorder;
    if (!recorder) return;
    recorder->queue_.async([recorder] {
      {
        std::lock_guard ready(recorder->readyLock_);
        if (recorder->ready_) return;
      }
      recorder->services_.emit(warning(kCameraSilent));
      recorder->markReady();
    });
  });
  return std::nullopt;
}

void CameraRecorder::waitUntilReady() {
  std::unique_lock lock(readyLock_);
  readyChanged_.wait(lock, [this] { return ready_; });
}

bool CameraRecorder::isReady() const {
  std::lock_guard lock(readyLock_);
  return ready_;
}

void CameraRecorder::markReady() {
  {
    std::lock_guard lock(readyLock_);
    ready_ = true;
  }
  readyChanged_.notify_all();
}

void CameraRecorder::handle(platform::CameraFrame frame) {
  if (stopped_) return;
  if (preview_) preview_->feed(frame.picture);
  const std::int64_t t = frame.presentationTime;
  if (lastPTS_ && t <= *lastPTS_) return;
  bool ready = false;
  {
    std::lock_guard lock(readyLock_);
    ready = ready_;
  }
  if (!ready && !warmUp(frame)) return;
  if (!writer_ && !startFile(frame)) return;
  if (!writer_->isReadyForMoreMediaData()) return;
  platform::VideoFrame written{frame.picture, t};
  if (written.picture &&
      (written.picture->width() != width_ || written.picture->height() != height_)) {
    // A picture smaller than the file's (a camera's JPEG of another size, for a moment after a
    // format change) cannot fill it: dropped, like a frame the file refuses.
    if (written.picture->width() < width_ || written.picture->height() < height_) return;
    written.picture = cropped(*written.picture, width_, height_);
  }
  if (writer_->append(std::move(written))) {
    previousPTS_ = lastPTS_;
    lastPTS_ = t;
  }
}

// During the warm-up: whether this frame opens the gate.
bool CameraRecorder::warmUp(const platform::CameraFrame& frame) {
  const double now = services_.now();
  if (!warmupStart_) warmupStart_ = now;
  const std::optional<int> mean = sampledLumaMean(frame.picture.get());
  if (!mean || *mean > kDarkLuma) {
    if (++litStreak_ >= kLitFramesNeeded) {
      markReady();
      return true;
    }
  } else {
    litStreak_ = 0;
  }
  if (now - *warmupStart_ > kWarmupTimeout) {
    markReady();
    return true;
  }
  return false;
}

bool CameraRecorder::startFile(const platform::CameraFrame& frame) {
  if (!frame.picture) return false;  // nothing to size the file by
  const int w = frame.picture->width() / 2 * 2;
  const int h = frame.picture->height() / 2 * 2;
  if (w < 2 || h < 2) return false;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  platform::VideoFileWriterSettings settings;
  settings.width = w;
  settings.height = h;
  settings.fps = kCameraKeyFrameInterval;
  settings.averageBitRate = cameraBitRate(w, h);
  settings.queueDepth = kCameraQueueDepth;
  settings.writeFailed = [emit = services_.emit, path = path_](const std::string& reason) {
    emit(fileWriteWarning(path, reason));
  };
  auto created = services_.createWriter(path_, settings);
  if (auto* error = std::get_if<platform::VideoFileWriterError>(&created)) {
    services_.emit(warning(kCameraWriterFailed + error->description));
    stopped_ = true;
    return false;
  }
  writer_ = std::get<std::unique_ptr<platform::VideoFileWriter>>(std::move(created));
  writer_->startSession(frame.presentationTime);
  firstPTS_ = frame.presentationTime;
  width_ = w;
  height_ = h;
  return true;
}

// On the queue: the camera is gone for the rest of the run (a camera that comes back is not
// reopened). The file keeps what was recorded and is made final at once; the screen never waits
// for a gate that no frame will open.
void CameraRecorder::cameraStopped(const platform::CameraError& error) {
  if (stopped_) return;
  stopped_ = true;
  services_.emit(warning(kCameraStopped + error.description));
  markReady();
  closeFile();
}

void CameraRecorder::closeFile() {
  if (!writer_ || closed_) return;
  closed_ = true;
  // The file ends one frame interval after its last frame.
  const std::int64_t last = lastPTS_.value_or(firstPTS_.value_or(0));
  const std::int64_t end = previousPTS_ ? last + (last - *previousPTS_) : last;
  const platform::VideoFileWriterStatus status = writer_->finishWriting(end);
  if (status.completed) return;
  services_.emit(warning(kCameraSaveFailed + status.error.value_or("unknown")));
  firstPTS_.reset();
}

void CameraRecorder::finish() {
  queue_.sync([this] {
    stopped_ = true;
    markReady();  // nobody stays waiting
  });
  if (capture_) capture_->stop();
  closeFile();
}

}  // namespace otter::recorder
