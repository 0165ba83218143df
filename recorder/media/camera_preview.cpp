#include "recorder/media/camera_preview.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/core/base64.h"

namespace otter::recorder {

namespace {

constexpr double kPreviewInterval = 1.0 / 15;

}  // namespace

CameraPreview::CameraPreview(std::function<double()> now, std::function<void(const Event&)> emit,
                             PreviewEncoder encode, std::function<bool()> wanted)
    : now_(std::move(now)),
      emit_(std::move(emit)),
      encode_(std::move(encode)),
      wanted_(std::move(wanted)) {}

void CameraPreview::feed(const std::shared_ptr<const platform::Nv12Picture>& picture) {
  const double now = now_();
  if (now - lastEmit_ < kPreviewInterval) return;
  // No encoding for a picture that would only replace one the parent has not taken yet.
  if (wanted_ && !wanted_()) return;
  lastEmit_ = now;
  if (!picture || picture->width() <= 0 || picture->height() <= 0) return;
  const double scale = static_cast<double>(kPreviewWidth) / picture->width();
  const int height = std::max(1, static_cast<int>(std::lround(picture->height() * scale)));
  const std::optional<std::vector<std::uint8_t>> jpeg = encode_(*picture, kPreviewWidth, height);
  if (!jpeg || jpeg->empty()) return;
  emit_(Event{{"event", "preview"}, {"jpeg", platform::base64(*jpeg)}});
}

}  // namespace otter::recorder
