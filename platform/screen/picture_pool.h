// The NV12 pictures a capture stream hands out: at most `capacity` at once, each back in the pool
// when its last holder lets it go; and the gate its frames pass on their way to the output.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/video_frame.h"
#include "platform/screen/capture_stream.h"

namespace otter::platform {

// The pool may be replaced while pictures are out; it lives until they are back.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
 public:
  PicturePool(int width, int height, int capacity)
      : width_(width), height_(height), capacity_(static_cast<std::size_t>(capacity)) {}

  int width() const { return width_; }
  int height() const { return height_; }

  // A free picture, or nothing when `capacity` are out.
  std::shared_ptr<Nv12Picture> acquire() {
    std::unique_ptr<Nv12Picture> picture;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        picture = std::move(free_.back());
        free_.pop_back();
      } else if (out_ >= capacity_) {
        return nullptr;
      }
      ++out_;
    }
    if (!picture) picture = std::make_unique<Nv12Picture>(width_, height_);
    return std::shared_ptr<Nv12Picture>(picture.release(),
                                        [pool = shared_from_this()](Nv12Picture* returned) {
                                          pool->giveBack(std::unique_ptr<Nv12Picture>(returned));
                                        });
  }

 private:
  void giveBack(std::unique_ptr<Nv12Picture> picture) {
    std::lock_guard lock(mutex_);
    --out_;
    free_.push_back(std::move(picture));
  }

  const int width_;
  const int height_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::size_t out_ = 0;
  std::vector<std::unique_ptr<Nv12Picture>> free_;
};

// Frames pass through here on the way to the output queue; closed when a capture ends, after
// which frames still on their way are dropped. The output runs with the gate's lock held, so that
// closing it waits for a delivery in progress.
struct DeliveryGate {
  std::function<void(VideoFrame, CaptureFrameStatus)> output;
  std::mutex mutex;
  bool open = true;

  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

}  // namespace otter::platform
