// A small live picture of the camera for the parent: at most 15 a second, 320 pixels wide, as
// JPEG in a "preview" event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/video_frame.h"
#include "recorder/front/event_channel.h"

namespace otter::recorder {

inline constexpr int kPreviewWidth = 320;
inline constexpr int kPreviewQuality = 60;

// JPEG of a picture scaled to width x height; nothing when it cannot be made.
using PreviewEncoder = std::function<std::optional<std::vector<std::uint8_t>>(
    const platform::Nv12Picture& picture, int width, int height)>;

// Fed on the camera's queue only.
class CameraPreview {
 public:
  // `now`: host-clock seconds. `wanted` (optional) says whether a preview made now would reach
  // the parent soon; while it says no, no picture is taken.
  CameraPreview(std::function<double()> now, std::function<void(const Event&)> emit,
                PreviewEncoder encode, std::function<bool()> wanted = {});

  // Takes the frame when 1/15 s has passed since the last one taken (which uses up the slot even
  // when no picture comes of it) and reports it scaled to 320 pixels wide, aspect kept.
  void feed(const std::shared_ptr<const platform::Nv12Picture>& picture);

 private:
  std::function<double()> now_;
  std::function<void(const Event&)> emit_;
  PreviewEncoder encode_;
  std::function<bool()> wanted_;
  double lastEmit_ = 0;
};

}  // namespace otter::recorder
