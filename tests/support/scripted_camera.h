// A camera the test scripts frame by frame: each frame reaches the recorder on the queue the
// recorder gave, as the real camera's do; nothing is delivered once the camera is stopped.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/camera/camera_capture.h"

namespace otter::testing {

struct ScriptedCameraLog {
  std::mutex mutex;
  std::string deviceID;
  platform::SerialQueue* queue = nullptr;
  platform::CameraCallbacks callbacks;
  std::optional<platform::CameraError> failWith;
  bool stopped = false;
  int opens = 0;

  // Delivers a frame and waits until the recorder has handled it.
  void deliver(platform::CameraFrame frame) {
    platform::SerialQueue* target = nullptr;
    {
      std::lock_guard lock(mutex);
      if (stopped || !queue) return;
      target = queue;
    }
    target->sync([&] { callbacks.frame(std::move(frame)); });
  }

  // The camera goes away, as the back end reports it; waits until the recorder has handled it.
  void unplug(const platform::CameraError& error) {
    platform::SerialQueue* target = nullptr;
    {
      std::lock_guard lock(mutex);
      if (stopped || !queue) return;
      target = queue;
    }
    target->sync([&] {
      if (callbacks.stopped) callbacks.stopped(error);
    });
  }
};

class ScriptedCamera : public platform::CameraCapture {
 public:
  explicit ScriptedCamera(std::shared_ptr<ScriptedCameraLog> log) : log_(std::move(log)) {}
  ~ScriptedCamera() override { stop(); }
  void stop() override {
    std::lock_guard lock(log_->mutex);
    log_->stopped = true;
  }

 private:
  std::shared_ptr<ScriptedCameraLog> log_;
};

// The factory the recorder opens cameras with.
inline auto scriptedCameraOpener(std::shared_ptr<ScriptedCameraLog> log) {
  return [log](const std::string& deviceID, platform::SerialQueue& queue,
               platform::CameraCallbacks callbacks)
             -> std::variant<std::unique_ptr<platform::CameraCapture>, platform::CameraError> {
    std::lock_guard lock(log->mutex);
    ++log->opens;
    log->deviceID = deviceID;
    if (log->failWith) return *log->failWith;
    log->queue = &queue;
    log->callbacks = std::move(callbacks);
    return std::make_unique<ScriptedCamera>(log);
  };
}

// A picture of one luma value (and neutral chroma).
inline std::shared_ptr<platform::Nv12Picture> flatPicture(int width, int height,
                                                          std::uint8_t luma) {
  auto picture = std::make_shared<platform::Nv12Picture>(width, height);
  for (int y = 0; y < height; ++y)
    std::memset(picture->luma() + y * picture->lumaStride(), luma, static_cast<std::size_t>(width));
  for (int y = 0; y < (height + 1) / 2; ++y)
    std::memset(picture->chroma() + y * picture->chromaStride(), 128,
                static_cast<std::size_t>((width + 1) / 2 * 2));
  return picture;
}

}  // namespace otter::testing
