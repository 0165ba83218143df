// Camera capture through V4L2: memory-mapped buffers streamed by a thread that waits in poll()
// on the device and on an eventfd that stop() signals, converts each frame to NV12 and hands
// the buffer straight back to the driver.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/camera/camera_capture.h"
#include "platform/camera/camera_devices.h"
#include "platform/camera/camera_formats.h"
#include "platform/camera/camera_frames.h"
#include "platform/camera/v4l2_device.h"
#include "platform/core/host_clock.h"

namespace otter::platform {

namespace {

namespace fs = std::filesystem;
using camera::FrameConverter;
using camera::FrameLayout;
using camera::ModeOffer;
using camera::PixelFormat;
using v4l2::Descriptor;
using v4l2::ioctlRetrying;

constexpr std::uint32_t kBufferCount = 4;
constexpr std::uint32_t kFramesPerSecond = 30;
// Frames posted to the queue and not yet delivered; past this the consumer is behind and newer
// frames are dropped rather than piling up.
constexpr int kMaxPendingFrames = 8;

// One driver buffer mapped into our memory.
class Mapping {
 public:
  Mapping(void* address, std::size_t length) : address_(address), length_(length) {}
  ~Mapping() {
    if (address_ != MAP_FAILED) ::munmap(address_, length_);
  }
  Mapping(Mapping&& other) noexcept
      : address_(std::exchange(other.address_, MAP_FAILED)), length_(other.length_) {}
  Mapping& operator=(Mapping&&) = delete;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(address_); }
  std::size_t length() const { return length_; }

 private:
  void* address_;
  std::size_t length_;
};

CameraError error(int code, const char* text) {
  return {code, text};
}

// The text with the system's reason for `errorNumber` after it.
CameraError error(int code, const char* text, int errorNumber) {
  return {code, std::string(text) + " (" + std::system_category().message(errorNumber) + ")"};
}

// The node an id names: the first camera for "default", else the id itself when it is a path
// to something that exists.
std::optional<fs::path> deviceFor(const std::string& id) {
  if (id == "default") {
    const auto cameras = listCameras();
    if (cameras.empty()) return std::nullopt;
    return fs::path(cameras.front().id);
  }
  const fs::path path(id);
  std::error_code ignored;
  if (!path.is_absolute() || !fs::exists(path, ignored)) return std::nullopt;
  return path;
}

// The highest frame rate the camera gives in `fourcc` at `size`; 0 when it does not say.
double maxFramesPerSecond(int fd, std::uint32_t fourcc, camera::Size size) {
  double best = 0;
  const auto consider = [&](const v4l2_fract& interval) {
    if (interval.numerator > 0)
      best = std::max(best, double(interval.denominator) / interval.numerator);
  };
  for (std::uint32_t index = 0;; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = fourcc;
    interval.width = static_cast<std::uint32_t>(size.width);
    interval.height = static_cast<std::uint32_t>(size.height);
    if (ioctlRetrying(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      consider(interval.discrete);
    } else {
      consider(interval.stepwise.min);  // the shortest interval
      break;
    }
  }
  return best;
}

struct OfferedMode {
  ModeOffer offer;
  std::uint32_t fourcc = 0;  // as the camera names it
};

// Every size the camera offers in a format we convert: discrete sizes as they are, and from a
// stepwise range the size nearest 1280 x 720. A format whose sizes cannot be listed is offered
// at the size the driver makes of 1280 x 720.
std::vector<OfferedMode> offeredModes(int fd) {
  std::vector<OfferedMode> modes;
  for (std::uint32_t formatIndex = 0;; ++formatIndex) {
    v4l2_fmtdesc description{};
    description.index = formatIndex;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctlRetrying(fd, VIDIOC_ENUM_FMT, &description) < 0) break;
    const auto format = camera::pixelFormatOf(description.pixelformat);
    if (!format) continue;
    const std::uint32_t fourcc = description.pixelformat;

    std::vector<camera::Size> sizes;
    for (std::uint32_t sizeIndex = 0;; ++sizeIndex) {
      v4l2_frmsizeenum size{};
      size.index = sizeIndex;
      size.pixel_format = fourcc;
      if (ioctlRetrying(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.push_back(
            {static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
        continue;
      }
      const v4l2_frmsize_stepwise& range = size.stepwise;
      sizes.push_back(camera::nearestSizeInRange(
          {static_cast<int>(range.min_width), static_cast<int>(range.max_width),
           static_cast<int>(range.step_width), static_cast<int>(range.min_height),
           static_cast<int>(range.max_height), static_cast<int>(range.step_height)}));
      break;  // a range is the only entry
    }
    if (sizes.empty()) {
      v4l2_format trial{};
      trial.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      trial.fmt.pix.width = camera::kPreferredSize.width;
      trial.fmt.pix.height = camera::kPreferredSize.height;
      trial.fmt.pix.pixelformat = fourcc;
      trial.fmt.pix.field = V4L2_FIELD_NONE;
      if (ioctlRetrying(fd, VIDIOC_TRY_FMT, &trial) == 0 && trial.fmt.pix.pixelformat == fourcc) {
        sizes.push_back(
            {static_cast<int>(trial.fmt.pix.width), static_cast<int>(trial.fmt.pix.height)});
      }
    }
    for (const camera::Size size : sizes)
      modes.push_back({{*format, size, maxFramesPerSecond(fd, fourcc, size)}, fourcc});
  }
  return modes;
}

// The colour encoding the driver reports; BT.601 unless it says BT.709 (or an encoding close
// to it). The extended fields count only when the driver has filled them in.
camera::YcbcrEncoding encodingOf(const v4l2_pix_format& pix) {
  const bool extended = pix.priv == V4L2_PIX_FMT_PRIV_MAGIC;
  const auto colourspace = static_cast<v4l2_colorspace>(pix.colorspace);
  std::uint32_t encoding = extended ? pix.ycbcr_enc : std::uint32_t{V4L2_YCBCR_ENC_DEFAULT};
  if (encoding == V4L2_YCBCR_ENC_DEFAULT) encoding = V4L2_MAP_YCBCR_ENC_DEFAULT(colourspace);
  std::uint32_t quantization =
      extended ? pix.quantization : std::uint32_t{V4L2_QUANTIZATION_DEFAULT};
  if (quantization == V4L2_QUANTIZATION_DEFAULT)
    quantization = V4L2_MAP_QUANTIZATION_DEFAULT(false, colourspace, encoding);
  const bool bt601 = encoding == V4L2_YCBCR_ENC_601 || encoding == V4L2_YCBCR_ENC_XV601;
  return {!bt601, quantization == V4L2_QUANTIZATION_FULL_RANGE};
}

// Frames go through here on their way to the callback; closed by stop(), after which frames
// still on the queue are dropped.
struct DeliveryGate {
  std::function<void(CameraFrame)> frame;
  std::function<void(const CameraError&)> stopped;
  std::mutex mutex;
  bool open = true;
  std::atomic<int> pending{0};

  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

class V4l2Camera final : public CameraCapture {
 public:
  V4l2Camera(Descriptor device, std::vector<Mapping> buffers, Descriptor wake,
             const FrameLayout& layout, SerialQueue& queue, CameraCallbacks callbacks)
      : device_(std::move(device)),
        buffers_(std::move(buffers)),
        wake_(std::move(wake)),
        converter_(layout),
        queue_(queue),
        gate_(std::make_shared<DeliveryGate>()) {
    gate_->frame = std::move(callbacks.frame);
    gate_->stopped = std::move(callbacks.stopped);
    thread_ = std::thread([this] { run(); });
  }

  ~V4l2Camera() override { stop(); }

  void stop() override {
    std::lock_guard lock(stopMutex_);
    if (!thread_.joinable()) return;
    // Waits for a delivery in progress; none starts after this.
    gate_->close();
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ioctlRetrying(device_.get(), VIDIOC_STREAMOFF, &type);
    buffers_.clear();
    device_.reset();
    wake_.reset();
  }

 private:
  // The streaming thread: ends when woken, or when the camera stops for good (then says why).
  void run() {
    ::pthread_setname_np(::pthread_self(), "otter.camera");
    pollfd watched[2] = {{device_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return ended(errno);
      }
      if (watched[1].revents != 0) return;
      const short events = watched[0].revents;
      if (!(events & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) continue;
      // An error event is asked about through a dequeue too: unplugged, it fails with ENODEV; a
      // frame done just before the error still comes out.
      const int taken = takeFrame();
      if (taken == 0) continue;
      // EIO or nothing to dequeue are passing (a lost signal, a wake-up for nothing) only while
      // poll reports no error. With one, EIO is the queue's error state, which lasts until
      // streaming stops, and EAGAIN means no buffer is left with the driver: going on would spin.
      const bool failing = events & (POLLERR | POLLHUP | POLLNVAL);
      if ((taken == EIO || taken == EAGAIN) && !failing) continue;
      return ended(taken == EAGAIN ? ENOBUFS : taken);
    }
  }

  // Dequeues, converts, delivers and requeues one frame: 0, or the dequeue's error.
  int takeFrame() {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ioctlRetrying(device_.get(), VIDIOC_DQBUF, &buffer) < 0) return errno;
    const bool monotonic =
        (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        (buffer.timestamp.tv_sec != 0 || buffer.timestamp.tv_usec != 0);
    const std::int64_t time = monotonic ? std::int64_t{buffer.timestamp.tv_sec} * 1'000'000'000 +
                                              std::int64_t{buffer.timestamp.tv_usec} * 1'000
                                        : hostNowNanoseconds();

    std::shared_ptr<Nv12Picture> picture;
    if (!(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.index < buffers_.size()) {
      const Mapping& mapping = buffers_[buffer.index];
      const std::size_t used = buffer.bytesused != 0 ? buffer.bytesused : mapping.length();
      picture = converter_.convert(mapping.bytes(), std::min(used, mapping.length()));
    }
    // A buffer the driver refuses back is lost; with none left poll reports an error.
    ioctlRetrying(device_.get(), VIDIOC_QBUF, &buffer);
    if (picture) deliver({std::move(picture), time});
    return 0;
  }

  // Tells the recorder, after the frames already on their way, that no more will come.
  void ended(int errorNumber) {
    const bool gone = errorNumber == ENODEV || errorNumber == ENXIO || errorNumber == ENOENT;
    CameraError error{gone ? kCameraNotFound : kCameraNotOpened,
                      std::string(gone ? "the camera went away" : "the camera stopped") + " (" +
                          std::system_category().message(errorNumber) + ")"};
    queue_.async([gate = gate_, error = std::move(error)] {
      std::lock_guard lock(gate->mutex);
      if (gate->open && gate->stopped) gate->stopped(error);
    });
  }

  void deliver(CameraFrame frame) {
    if (gate_->pending.load(std::memory_order_relaxed) >= kMaxPendingFrames) return;
    gate_->pending.fetch_add(1, std::memory_order_relaxed);
    queue_.async([gate = gate_, frame = std::move(frame)]() mutable {
      gate->pending.fetch_sub(1, std::memory_order_relaxed);
      // Held during the call, so that stop() waits for a delivery in progress.
      std::lock_guard lock(gate->mutex);
      if (gate->open && gate->frame) gate->frame(std::move(frame));
    });
  }

  Descriptor device_;
  std::vector<Mapping> buffers_;
  Descriptor wake_;
  FrameConverter converter_;  // the streaming thread's
  SerialQueue& queue_;
  std::shared_ptr<DeliveryGate> gate_;
  std::mutex stopMutex_;
  std::thread thread_;
};

}  // namespace

std::variant<std::unique_ptr<CameraCapture>, CameraError> openV4l2Camera(
    const std::string& deviceID, SerialQueue& queue, CameraCallbacks callbacks) {
  const auto node = deviceFor(deviceID);
  if (!node) return error(kCameraNotFound, kCameraNotFoundText);

  Descriptor device(::open(node->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!device) {
    const int reason = errno;
    if (reason == EACCES || reason == EPERM)
      return error(kCameraNotPermitted, kCameraNotPermittedText);
    // Unplugged between the look-up and the opening.
    if (reason == ENOENT || reason == ENODEV || reason == ENXIO)
      return error(kCameraNotFound, kCameraNotFoundText);
    return error(kCameraNotOpened, kCameraNotOpenedText, reason);
  }

  v4l2_capability capability{};
  if (ioctlRetrying(device.get(), VIDIOC_QUERYCAP, &capability) < 0)
    return error(kCameraNotOpened, kCameraNotOpenedText, errno);
  const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                 ? capability.device_caps
                                 : capability.capabilities;
  // Only single-planar capture: what USB cameras are.
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
    return error(kCameraNotOpened, kCameraNotOpenedText);

  std::vector<OfferedMode> modes = offeredModes(device.get());
  std::vector<ModeOffer> offers;
  for (const OfferedMode& mode : modes) offers.push_back(mode.offer);
  const auto chosen = camera::chooseMode(offers);
  if (!chosen) return error(kCameraNotOpened, kCameraNotOpenedText);
  std::uint32_t fourcc = 0;
  for (const OfferedMode& mode : modes) {
    if (mode.offer == *chosen) fourcc = mode.fourcc;
  }

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<std::uint32_t>(chosen->size.width);
  format.fmt.pix.height = static_cast<std::uint32_t>(chosen->size.height);
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  if (ioctlRetrying(device.get(), VIDIOC_S_FMT, &format) < 0)
    return error(kCameraNotOpened, kCameraNotOpenedText, errno);
  // The driver may have settled on something else; what it says now is what it sends.
  const auto setFormat = camera::pixelFormatOf(format.fmt.pix.pixelformat);
  if (!setFormat || format.fmt.pix.width == 0 || format.fmt.pix.height == 0)
    return error(kCameraNotOpened, kCameraNotOpenedText);
  const FrameLayout layout{*setFormat, static_cast<int>(format.fmt.pix.width),
                           static_cast<int>(format.fmt.pix.height), format.fmt.pix.bytesperline,
                           encodingOf(format.fmt.pix)};

  // About 30 frames a second where the rate can be chosen; the driver's own rate otherwise.
  v4l2_streamparm parameters{};
  parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctlRetrying(device.get(), VIDIOC_G_PARM, &parameters) == 0 &&
      (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
    parameters.parm.capture.timeperframe = {1, kFramesPerSecond};
    ioctlRetrying(device.get(), VIDIOC_S_PARM, &parameters);
  }

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (ioctlRetrying(device.get(), VIDIOC_REQBUFS, &request) < 0)
    return error(kCameraNotOpened, kCameraOutputNotMadeText, errno);
  if (request.count == 0) return error(kCameraNotOpened, kCameraOutputNotMadeText);

  std::vector<Mapping> buffers;
  buffers.reserve(request.count);
  for (std::uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (ioctlRetrying(device.get(), VIDIOC_QUERYBUF, &buffer) < 0)
      return error(kCameraNotOpened, kCameraOutputNotMadeText, errno);
    void* address = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, device.get(),
                           buffer.m.offset);
    if (address == MAP_FAILED) return error(kCameraNotOpened, kCameraOutputNotMadeText, errno);
    buffers.emplace_back(address, buffer.length);
    if (ioctlRetrying(device.get(), VIDIOC_QBUF, &buffer) < 0)
      return error(kCameraNotOpened, kCameraOutputNotMadeText, errno);
  }

  Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return error(kCameraNotOpened, kCameraOutputNotMadeText, errno);
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctlRetrying(device.get(), VIDIOC_STREAMON, &type) < 0)
    return error(kCameraNotOpened, kCameraOutputNotMadeText, errno);

  return std::make_unique<V4l2Camera>(std::move(device), std::move(buffers), std::move(wake),
                                      layout, queue, std::move(callbacks));
}

}  // namespace otter::platform
