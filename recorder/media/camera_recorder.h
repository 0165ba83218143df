// A camera recorded beside the screen into its own file, once its picture has warmed up: frames
// are written from the moment three frames in a row are lit, three seconds have passed since the
// first frame, or (with a warning) four seconds have passed without any frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/camera/camera_capture.h"
#include "platform/codec/video_file_writer.h"
#include "platform/core/serial_queue.h"
#include "recorder/front/event_channel.h"
#include "recorder/media/camera_preview.h"

namespace otter::recorder {

inline constexpr const char* kCameraSilent =
    "카메라 영상이 들어오지 않아 기다리지 않고 녹화를 시작합니다";
inline constexpr const char* kCameraWriterFailed = "camera writer: ";
inline constexpr const char* kCameraSaveFailed = "카메라 저장 실패: ";
// Followed by the reason, when the camera goes away mid-run.
inline constexpr const char* kCameraStopped = "camera stopped: ";

// A luma mean above this is a lit picture.
inline constexpr int kDarkLuma = 28;

// The mean of the luma samples on a grid of about 16 rows by 24 columns; nothing for a picture
// without samples.
std::optional<int> sampledLumaMean(const platform::Nv12Picture* picture);

// Average bits per second of the camera file: 4 a pixel, within 3 and 12 Mbit/s.
std::int64_t cameraBitRate(std::int64_t width, std::int64_t height);

struct CameraServices {
  std::function<std::variant<std::unique_ptr<platform::CameraCapture>, platform::CameraError>(
      const std::string& deviceID, platform::SerialQueue& queue,
      platform::CameraCallbacks callbacks)>
      openCamera;
  std::function<
      std::variant<std::unique_ptr<platform::VideoFileWriter>, platform::VideoFileWriterError>(
          const std::string& path, const platform::VideoFileWriterSettings& settings)>
      createWriter;
  // Host-clock seconds.
  std::function<double()> now;
  std::function<void(const Event&)> emit;
  // Runs `work` once after `delay`, on any thread.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> runAfter;
};

class CameraRecorder {
 public:
  // Touches no device and no file.
  CameraRecorder(std::string path, CameraServices services);
  ~CameraRecorder();

  CameraRecorder(const CameraRecorder&) = delete;
  CameraRecorder& operator=(const CameraRecorder&) = delete;

  // Gets every frame from the warm-up on; set before start.
  void setPreview(std::unique_ptr<CameraPreview> preview) { preview_ = std::move(preview); }

  // Opens the camera and starts its frames; does not wait for them.
  std::optional<platform::CameraError> start(const std::string& deviceID);
  // Blocks until the warm-up gate has opened.
  void waitUntilReady();
  bool isReady() const;
  // Stops the camera and closes the file; a file that cannot be closed is reported and leaves
  // firstPTS empty. A camera that went away during the run has its file closed already.
  void finish();

  // After finish: where the file's timeline starts (host-clock nanoseconds), present only when
  // the file was made and closed; its even picture size.
  std::optional<std::int64_t> firstPTS() const { return firstPTS_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Shared;
  void handle(platform::CameraFrame frame);
  bool warmUp(const platform::CameraFrame& frame);
  void markReady();
  bool startFile(const platform::CameraFrame& frame);
  void cameraStopped(const platform::CameraError& error);
  void closeFile();

  const std::string path_;
  CameraServices services_;
  std::unique_ptr<CameraPreview> preview_;

  // Below: the camera queue's, except where noted.
  std::unique_ptr<platform::VideoFileWriter> writer_;
  bool closed_ = false;  // the file is final
  std::optional<std::int64_t> lastPTS_;
  std::optional<std::int64_t> previousPTS_;
  bool stopped_ = false;
  std::optional<std::int64_t> firstPTS_;  // read after finish
  int width_ = 0;                         // read after finish
  int height_ = 0;                        // read after finish
  int litStreak_ = 0;
  std::optional<double> warmupStart_;

  mutable std::mutex readyLock_;
  std::condition_variable readyChanged_;
  bool ready_ = false;  // under readyLock_

  // The safety timer holds this, not the recorder.
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::CameraCapture> capture_;
  platform::SerialQueue queue_{"ottercap.camera"};  // last: its work uses the fields above
};

}  // namespace otter::recorder
