#include "platform/screen/shareable_content_portal.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "platform/screen/capture_stream_pipewire.h"
#include "platform/screen/restore_tokens.h"

namespace otter::platform {

namespace {

// The one display of a portal session; the parent's display identifiers mean nothing here.
constexpr std::uint32_t kPortalDisplayID = 1;
// The compositor sends the first picture as soon as the stream runs; this is ample.
constexpr std::chrono::seconds kFirstPictureWait{5};

// The stream's pointer in logical coordinates: the stream's pixels over the desktop's scale.
class StreamPointerSource final : public PointerSource {
 public:
  StreamPointerSource(std::shared_ptr<PipeWireScreen> screen, double scale)
      : screen_(std::move(screen)), scale_(scale) {}

  std::optional<PointerPosition> pointer() const override {
    const StreamCursor cursor = screen_->cursor();
    if (!cursor.place) return std::nullopt;
    return PointerPosition{cursor.place->x / scale_, cursor.place->y / scale_};
  }

  std::optional<CursorShape> cursor() const override {
    const StreamCursor cursor = screen_->cursor();
    if (!cursor.image) return std::nullopt;
    return CursorShape{cursor.image->hotX / scale_, cursor.image->hotY / scale_,
                       cursor.image->width / scale_, cursor.image->height / scale_};
  }

 private:
  const std::shared_ptr<PipeWireScreen> screen_;
  const double scale_;
};

class PortalContent final : public PortalShareableContent {
 public:
  explicit PortalContent(PortalContentRequest request) : request_(std::move(request)) {}

  std::optional<ScreenAccessDenial> requestAccess() override {
    std::lock_guard lock(mutex_);
    if (screen_) return std::nullopt;
    if (denial_) return denial_;
    denial_ = open();
    return denial_;
  }

  std::optional<ShareableContent> content() const override {
    std::lock_guard lock(mutex_);
    if (!screen_) return std::nullopt;
    const std::optional<CaptureArea> pixels = screen_->pictureSize();
    if (!pixels) return std::nullopt;
    ShareableContent content;
    DisplayInfo display;
    display.displayID = kPortalDisplayID;
    display.name = request_.type == ScreenCastSourceType::window ? "window" : "screen";
    display.bounds = logicalBounds(*pixels);
    display.modePixels = PixelSize{pixels->width, pixels->height};
    content.displays.push_back(display);
    if (request_.type == ScreenCastSourceType::window) {
      // The chosen window, under the identifier the recording asked for: the portal does not say
      // which window it is, only that the stream shows it alone.
      ApplicationInfo application;
      WindowInfo window;
      window.windowID = request_.windowID;
      window.frame = display.bounds;
      window.owningApplication = application;
      window.onScreen = true;
      content.windows.push_back(window);
      content.applications.push_back(application);
    }
    return content;
  }

  std::optional<Rect> windowBounds(std::uint32_t windowID) const override {
    std::lock_guard lock(mutex_);
    if (!screen_ || request_.type != ScreenCastSourceType::window ||
        windowID != request_.windowID) {
      return std::nullopt;
    }
    const std::optional<CaptureArea> pixels = screen_->pictureSize();
    if (!pixels) return std::nullopt;
    return logicalBounds(*pixels);
  }

  bool activateApplication(std::int32_t) override { return false; }

  std::uint32_t mainDisplayID() const override { return kPortalDisplayID; }

  std::variant<std::unique_ptr<CaptureStream>, CaptureError> createCaptureStream(
      const CaptureFilter& filter, const CaptureStreamConfig& config, SerialQueue& outputQueue,
      CaptureStreamCallbacks callbacks) override {
    std::shared_ptr<PipeWireScreen> screen;
    {
      std::lock_guard lock(mutex_);
      screen = screen_;
    }
    if (!screen) return CaptureError{"the screen-cast portal has not started a stream"};
    return screen->createCaptureStream(filter, config, outputQueue, std::move(callbacks));
  }

  std::shared_ptr<const PointerSource> pointerSource() const override {
    std::lock_guard lock(mutex_);
    if (!screen_ || !session_->cursorMetadata()) return nullptr;
    return std::make_shared<StreamPointerSource>(screen_, scale_);
  }

 private:
  // mutex_ held.
  std::optional<ScreenAccessDenial> open() {
    std::optional<RestoreTokenStore> tokens = RestoreTokenStore::forUser();
    ScreenCastRequest request;
    request.type = request_.type;
    if (tokens) request.restoreToken = tokens->load(request_.tokenTarget);
    auto opened = ScreenCastSession::open(request);
    if (auto* failure = std::get_if<ScreenCastFailure>(&opened)) {
      return ScreenAccessDenial{failure->kind != ScreenCastFailure::Kind::unsupported,
                                failure->description};
    }
    session_ = std::move(std::get<std::unique_ptr<ScreenCastSession>>(opened));
    // Tokens are good once: the new one replaces the one just used.
    if (tokens && session_->restoreToken()) {
      tokens->save(request_.tokenTarget, *session_->restoreToken());
    }
    auto remote = session_->openPipeWireRemote();
    if (auto* reason = std::get_if<std::string>(&remote)) {
      return ScreenAccessDenial{true, "no PipeWire: " + *reason};
    }
    auto connected = PipeWireScreen::connect(std::get<int>(remote), session_->stream().nodeId,
                                             request_.framesPerSecond);
    if (auto* error = std::get_if<CaptureError>(&connected)) {
      return ScreenAccessDenial{true, "no PipeWire: " + error->description};
    }
    auto screen = std::get<std::shared_ptr<PipeWireScreen>>(std::move(connected));
    const std::optional<CaptureArea> pixels = screen->waitForPicture(kFirstPictureWait);
    if (!pixels) {
      return ScreenAccessDenial{true, "the screen-cast stream sent no picture"};
    }
    // The desktop's logical size over its pixels: the scale of the picked source.
    const ScreenCastStreamInfo& info = session_->stream();
    if (info.width && info.height && *info.width > 0 && *info.height > 0) {
      scale_ = static_cast<double>(pixels->width) / *info.width;
      if (!(scale_ > 0.1 && scale_ < 10)) scale_ = 1.0;
    }
    // The desktop ends the session: the capture stops as a stream that stopped by itself does.
    session_->onClosed([weak = std::weak_ptr<PipeWireScreen>(screen)] {
      if (auto screen = weak.lock()) {
        screen->end(CaptureError{"the desktop stopped the screen sharing"});
      }
    });
    screen_ = std::move(screen);
    return std::nullopt;
  }

  Rect logicalBounds(const CaptureArea& pixels) const {
    return Rect{0, 0, std::round(pixels.width / scale_), std::round(pixels.height / scale_)};
  }

  const PortalContentRequest request_;
  mutable std::mutex mutex_;
  std::unique_ptr<ScreenCastSession> session_;
  std::shared_ptr<PipeWireScreen> screen_;
  std::optional<ScreenAccessDenial> denial_;
  double scale_ = 1.0;
};

}  // namespace

std::unique_ptr<PortalShareableContent> makePortalShareableContent(PortalContentRequest request) {
  return std::make_unique<PortalContent>(std::move(request));
}

}  // namespace otter::platform
