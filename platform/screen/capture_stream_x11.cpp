// The capture stream on an X display: MIT-SHM grabs of the root window on a grab thread, DAMAGE
// to tell changed pictures from idle ones, conversion to NV12 on a second thread.
// When applications are left out, the window compositor paints what lies beneath their windows
// from the other windows: only their rectangles, laid over the grab of the root window, while
// they cover little of the area; else the whole picture, which the grab then reads instead.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/host_clock.h"
#include "platform/screen/capture_settings.h"
#include "platform/screen/capture_stream.h"
#include "platform/screen/frame_pacing.h"
#include "platform/screen/left_out_regions.h"
#include "platform/screen/nv12_converter.h"
#include "platform/screen/picture_pool.h"
#include "platform/screen/x11_capture_support.h"
#include "platform/screen/x11_window_compositor.h"

namespace otter::platform {

namespace {

constexpr const char* kExclusionUnsupported =
    "the X display cannot leave applications out of the picture (it lacks the COMPOSITE or "
    "RENDER extension)";
constexpr const char* kConnectionLost = "the connection to the X display was lost";

// Two grab buffers: one can be converted while the next grab fills the other.
constexpr std::size_t kGrabSlots = 2;

// Grabs of the screen made again when a left-out window moved while one was made, before the
// whole picture is painted instead.
constexpr int kGrabAttempts = 3;

// ---------------------------------------------------------------------------------------------
// Handles

using x11::ConnectionPtr;
using x11::XReply;
using x11::XResource;
using DamageObject = XResource<&xcb_damage_destroy>;
using Painting = x11::WindowCompositor::Painting;
using Region = XResource<&xcb_xfixes_destroy_region>;

// A System V shared-memory segment that the X server has attached. It is marked for removal as
// soon as the server holds it, so nothing is left behind when the process dies.
class SharedSegment {
 public:
  static std::unique_ptr<SharedSegment> attach(xcb_connection_t* connection, std::size_t size) {
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    XReply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 0)));
    ::shmctl(id, IPC_RMID, nullptr);
    if (error || xcb_connection_has_error(connection)) {
      ::shmdt(address);
      return nullptr;
    }
    return std::unique_ptr<SharedSegment>(
        new SharedSegment(connection, segment, static_cast<std::uint8_t*>(address), size));
  }

  ~SharedSegment() {
    xcb_shm_detach(connection_, segment_);
    ::shmdt(address_);
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  xcb_shm_seg_t segment() const { return segment_; }
  std::uint8_t* data() const { return address_; }
  std::size_t size() const { return size_; }

 private:
  SharedSegment(xcb_connection_t* connection, xcb_shm_seg_t segment, std::uint8_t* address,
                std::size_t size)
      : connection_(connection), segment_(segment), address_(address), size_(size) {}

  xcb_connection_t* connection_;
  xcb_shm_seg_t segment_;
  std::uint8_t* address_;
  std::size_t size_;
};

// ---------------------------------------------------------------------------------------------
// Settings

// What a running capture does, in root-window pixels.
struct Settings {
  CaptureArea area;
  int width = 0;
  int height = 0;
  std::int64_t intervalNs = 0;
  int queueDepth = 0;
  std::vector<std::int32_t> excludedProcessIds;  // sorted, without repeats

  friend bool operator==(const Settings&, const Settings&) = default;
};

std::variant<Settings, CaptureError> settingsFor(const CaptureFilter& filter,
                                                 const CaptureStreamConfig& config,
                                                 std::optional<CaptureArea> screen) {
  if (isEmpty(filter.display)) return CaptureError{"the display rectangle is empty"};
  if (auto error = checkStreamConfig(config)) return std::move(*error);

  Settings settings;
  settings.width = config.width;
  settings.height = config.height;
  settings.queueDepth = config.queueDepth;
  settings.excludedProcessIds = filter.excludedProcessIds;
  std::sort(settings.excludedProcessIds.begin(), settings.excludedProcessIds.end());
  settings.excludedProcessIds.erase(
      std::unique(settings.excludedProcessIds.begin(), settings.excludedProcessIds.end()),
      settings.excludedProcessIds.end());
  settings.intervalNs = frameIntervalNanoseconds(config);

  CaptureArea area = filter.display;
  if (config.sourceRect) {
    const CaptureArea& source = *config.sourceRect;
    area = intersect(filter.display,
                     {static_cast<int>(std::clamp<std::int64_t>(
                          std::int64_t{filter.display.x} + source.x,
                          std::numeric_limits<int>::min(), std::numeric_limits<int>::max())),
                      static_cast<int>(std::clamp<std::int64_t>(
                          std::int64_t{filter.display.y} + source.y,
                          std::numeric_limits<int>::min(), std::numeric_limits<int>::max())),
                      source.width, source.height});
    if (isEmpty(area)) return CaptureError{"the source rectangle lies outside the display"};
  }
  if (screen) {
    area = intersect(area, *screen);
    if (isEmpty(area)) return CaptureError{"the display lies outside the screen"};
  }
  settings.area = area;
  return settings;
}

// ---------------------------------------------------------------------------------------------
// Buffers

// One grabbed screen picture, owned by the grab thread while free and by the conversion thread
// while busy.
struct GrabSlot {
  std::unique_ptr<SharedSegment> segment;  // with MIT-SHM
  XReply<xcb_get_image_reply_t> reply;     // without: the picture stays in the reply
  std::uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
  std::atomic<bool> busy{false};
};

struct Counters {
  std::atomic<std::uint64_t> complete{0};
  std::atomic<std::uint64_t> idle{0};
  std::atomic<std::uint64_t> dropped{0};

  void reset() {
    complete = 0;
    idle = 0;
    dropped = 0;
  }
};

// ---------------------------------------------------------------------------------------------
// One capture from start to stop: the connection, its resources and the two threads.

struct ScreenFormat {
  CaptureArea bounds;
  ScreenPixelFormat pixelFormat = ScreenPixelFormat::bgrx;
};

class CaptureRun {
 public:
  static std::variant<std::unique_ptr<CaptureRun>, CaptureError> open(
      const std::optional<std::string>& displayName, const CaptureFilter& filter,
      const CaptureStreamConfig& config, SerialQueue& outputQueue,
      std::shared_ptr<DeliveryGate> gate, std::shared_ptr<Counters> counters,
      std::function<void(const CaptureError&)> stoppedWithError) {
    int screenNumber = 0;
    ConnectionPtr connection(
        xcb_connect(displayName ? displayName->c_str() : nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) {
      return CaptureError{"cannot open the X display \"" +
                          (displayName ? *displayName : std::string(getenvOrEmpty("DISPLAY"))) +
                          "\""};
    }
    xcb_connection_t* c = connection.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return CaptureError{"the X display has no such screen"};
    const xcb_screen_t& screen = *screens.data;

    auto format = screenFormat(setup, screen);
    if (auto* error = std::get_if<CaptureError>(&format)) return std::move(*error);

    auto settings = settingsFor(filter, config, std::get<ScreenFormat>(format).bounds);
    if (auto* error = std::get_if<CaptureError>(&settings)) return std::move(*error);

    // DAMAGE tells changed frames from idle ones; its regions are XFIXES regions.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!damage || !damage->present || !xfixes || !xfixes->present) {
      return CaptureError{"the X display does not offer the DAMAGE and XFIXES extensions"};
    }
    XReply<xcb_xfixes_query_version_reply_t> xfixesVersion(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    XReply<xcb_damage_query_version_reply_t> damageVersion(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!xfixesVersion || !damageVersion) {
      return CaptureError{"the X display does not offer the DAMAGE and XFIXES extensions"};
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    bool sharedMemory = false;
    if (shm && shm->present) {
      XReply<xcb_shm_query_version_reply_t> version(
          xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
      sharedMemory = version != nullptr;
    }

    // Leaving windows out paints the others from their COMPOSITE pixmaps with RENDER.
    const x11::CompositorSupport compositing = x11::CompositorSupport::query(c);
    if (!std::get<Settings>(settings).excludedProcessIds.empty() && !compositing.available) {
      return CaptureError{kExclusionUnsupported};
    }

    std::unique_ptr<CaptureRun> run(new CaptureRun(std::move(connection), outputQueue,
                                                   std::move(gate), std::move(counters),
                                                   std::move(stoppedWithError)));
    run->root_ = screen.root;
    run->screenInfo_ = screen;
    run->screenNumber_ = screenNumber;
    run->compositing_ = compositing;
    run->screen_ = std::get<ScreenFormat>(format);
    run->sharedMemory_ = sharedMemory;
    run->damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    run->settings_ = std::get<Settings>(settings);

    const std::uint32_t damageId = xcb_generate_id(c);
    XReply<xcb_generic_error_t> damageError(xcb_request_check(
        c, xcb_damage_create_checked(c, damageId, screen.root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    if (damageError) return CaptureError{"cannot watch the screen for changes"};
    run->damage_ = DamageObject(c, damageId);
    const std::uint32_t regionId = xcb_generate_id(c);
    xcb_xfixes_create_region(c, regionId, 0, nullptr);
    run->changed_ = Region(c, regionId);

    const Settings& s = run->settings_;
    if (!run->conversion_.prepare(run->screen_.pixelFormat, s.area.width, s.area.height, s.width,
                                  s.height)) {
      return CaptureError{"cannot convert the screen picture to that size"};
    }
    run->pool_ = std::make_shared<PicturePool>(s.width, s.height, s.queueDepth);
    for (auto& slot : run->slots_) slot = std::make_shared<GrabSlot>();

    run->converter_ = std::make_unique<SerialQueue>("otter.convert");
    run->thread_ = std::thread([raw = run.get()] { raw->grabLoop(); });
    ::pthread_setname_np(run->thread_.native_handle(), "otter.grab");
    return run;
  }

  ~CaptureRun() { shutDown(); }
  CaptureRun(const CaptureRun&) = delete;
  CaptureRun& operator=(const CaptureRun&) = delete;

  // Ends delivery, then the threads. Idempotent.
  void shutDown() {
    gate_->close();
    {
      std::lock_guard lock(mutex_);
      stopRequested_ = true;
    }
    wake_.notify_all();
    wakeGrabThread();
    if (thread_.joinable()) thread_.join();
    converter_.reset();  // finishes what it holds; the closed gate drops the results
  }

  const CaptureArea& screenBounds() const { return screen_.bounds; }

  // True once the run has stopped by itself.
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Hands new settings to the grab thread and waits until it uses them (or has stopped).
  std::optional<CaptureError> change(const Settings& settings) {
    if (!settings.excludedProcessIds.empty() && !compositing_.available) {
      return CaptureError{kExclusionUnsupported};
    }
    if (!Nv12Converter().prepare(screen_.pixelFormat, settings.area.width, settings.area.height,
                                 settings.width, settings.height)) {
      return CaptureError{"cannot convert the screen picture to that size"};
    }
    std::unique_lock lock(mutex_);
    pending_ = settings;
    const std::uint64_t generation = ++requested_;
    wakeGrabThread();
    wake_.wait(lock, [&] { return applied_ >= generation || ended_; });
    return std::nullopt;
  }

  // Any thread; does not wait for the grab thread.
  void requestCompleteFrame() {
    completeRequested_.store(true, std::memory_order_release);
    wakeGrabThread();
  }

 private:
  CaptureRun(ConnectionPtr connection, SerialQueue& outputQueue, std::shared_ptr<DeliveryGate> gate,
             std::shared_ptr<Counters> counters,
             std::function<void(const CaptureError&)> stoppedWithError)
      : connection_(std::move(connection)),
        outputQueue_(outputQueue),
        gate_(std::move(gate)),
        counters_(std::move(counters)),
        stoppedWithError_(std::move(stoppedWithError)) {}

  static const char* getenvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
  }

  // The root window's size and how its 32-bit pixels map to a libswscale format.
  static std::variant<ScreenFormat, CaptureError> screenFormat(const xcb_setup_t* setup,
                                                               const xcb_screen_t& screen) {
    const CaptureError unsupported{"the screen's pixel format is not supported (depth " +
                                   std::to_string(screen.root_depth) + ")"};
    int bitsPerPixel = 0;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
      if (formats.data->depth == screen.root_depth) bitsPerPixel = formats.data->bits_per_pixel;
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem && !visual;
         xcb_depth_next(&depths)) {
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
           xcb_visualtype_next(&visuals)) {
        if (visuals.data->visual_id == screen.root_visual) visual = visuals.data;
      }
    }
    if (bitsPerPixel != 32 || !visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        (screen.root_depth != 24 && screen.root_depth != 32)) {
      return unsupported;
    }
    const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    ScreenFormat format;
    format.bounds = {0, 0, screen.width_in_pixels, screen.height_in_pixels};
    if (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff) {
      format.pixelFormat = lsbFirst ? ScreenPixelFormat::bgrx : ScreenPixelFormat::xrgb;
    } else if (visual->red_mask == 0xff && visual->green_mask == 0xff00 &&
               visual->blue_mask == 0xff0000) {
      format.pixelFormat = lsbFirst ? ScreenPixelFormat::rgbx : ScreenPixelFormat::xbgr;
    } else {
      return unsupported;
    }
    return format;
  }

  // Grab thread: the capture from its first frame to the stop or an error. Each time round:
  // settings and requests, the damage since the last time, what the pacer says to do now (see
  // frame_pacing.h), then sleep until the pacer's next time or something happens.
  void grabLoop() {
    using Clock = FramePacer::Clock;  // CLOCK_MONOTONIC
    FramePacer pacer(std::chrono::nanoseconds(settings_.intervalNs), Clock::now());
    if (auto error = configureCompositor()) {
      fail(std::move(*error));
      return;
    }
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (stopRequested_) break;
        if (pending_) {
          applySettings(*pending_);
          pending_.reset();
          if (auto error = configureCompositor()) {
            lock.unlock();
            fail(std::move(*error));
            return;
          }
          applied_ = requested_;
          wake_.notify_all();
          // The picture changes with the settings: the next frame shows it at once.
          pacer.setInterval(std::chrono::nanoseconds(settings_.intervalNs));
          pacer.requestCompleteFrame();
        }
      }
      if (completeRequested_.exchange(false, std::memory_order_acq_rel)) {
        // Shown at once, like a new configuration: the consumer waits for this picture.
        pacer.requestCompleteFrame();
      }

      auto damaged = takeDamage();
      if (auto* error = std::get_if<CaptureError>(&damaged)) {
        fail(std::move(*error));
        return;
      }
      const Clock::time_point now = Clock::now();
      if (std::get<bool>(damaged)) pacer.changeSeen(now);

      switch (pacer.next(now)) {
        case FramePacer::Action::grab: {
          auto grabbed = grabFrame();
          if (auto* error = std::get_if<CaptureError>(&grabbed)) {
            fail(std::move(*error));
            return;
          }
          if (std::get<bool>(grabbed)) {
            pacer.frameGrabbed(now);
          } else {
            pacer.frameDropped(now);
          }
          break;
        }
        case FramePacer::Action::idle:
          emitIdleFrame();
          pacer.idleFrameEmitted(now);
          break;
        case FramePacer::Action::wait:
          break;
      }
      waitForWork(
          std::chrono::duration_cast<std::chrono::nanoseconds>(pacer.wakeAt() - Clock::now()));
    }
  }

  // Grab thread: grabs the area and hands it to the converter (true), or counts a drop when no
  // buffer is free (false).
  std::variant<bool, CaptureError> grabFrame() {
    // Tried again shortly, like a frame that found no buffer (but not counted as dropped).
    if (compositor_ && compositor_->settling()) return false;
    std::shared_ptr<GrabSlot> slot = freeSlot();
    std::shared_ptr<Nv12Picture> picture = slot ? pool_->acquire() : nullptr;
    if (!picture) {
      counters_->dropped.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    const std::int64_t time = hostNowNanoseconds();
    if (auto error = grab(*slot)) return std::move(*error);
    // The windows came to be painted during the grab (a left-out window showed).
    if (compositor_ && compositor_->settling()) return false;
    slot->busy.store(true, std::memory_order_relaxed);
    converter_->async([this, slot = std::move(slot), picture = std::move(picture), time] {
      convertAndDeliver(*slot, picture, time);
    });
    return true;
  }

  // Grab thread: an idle frame, through the converter so that it keeps its place among the
  // complete frames.
  void emitIdleFrame() {
    counters_->idle.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t time = hostNowNanoseconds();
    converter_->async([this, time] { deliver(VideoFrame{nullptr, time}, false); });
  }

  // Grab thread: sleeps until the X server sends something, another thread asks for the grab
  // thread (stop, new settings) or `timeout` has passed.
  void waitForWork(std::chrono::nanoseconds timeout) {
    xcb_flush(connection_.get());
    const auto clamped = std::clamp<std::chrono::nanoseconds>(timeout, std::chrono::nanoseconds(0),
                                                              std::chrono::seconds(1));
    const timespec wait{static_cast<time_t>(clamped.count() / 1'000'000'000),
                        static_cast<long>(clamped.count() % 1'000'000'000)};
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_.get()), POLLIN, 0},
                     {wakeFd_.get(), POLLIN, 0}};
    if (::ppoll(fds, 2, &wait, nullptr) > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t count;
      [[maybe_unused]] const auto ignored = ::read(wakeFd_.get(), &count, sizeof count);
    }
  }

  // Any thread: makes the grab thread look at stopRequested_ and pending_.
  void wakeGrabThread() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeFd_.get(), &one, sizeof one);
  }

  // Grab thread, under mutex_.
  void applySettings(const Settings& settings) {
    if (settings.width != settings_.width || settings.height != settings_.height ||
        settings.queueDepth != settings_.queueDepth) {
      pool_ = std::make_shared<PicturePool>(settings.width, settings.height, settings.queueDepth);
    }
    settings_ = settings;
  }

  // Grab thread: the window compositor exists while applications are left out.
  std::optional<CaptureError> configureCompositor() {
    if (settings_.excludedProcessIds.empty()) {
      compositor_.reset();
      return std::nullopt;
    }
    if (!compositor_) {
      compositor_ = x11::WindowCompositor::create(connection_.get(), screenInfo_, screenNumber_,
                                                  compositing_);
      if (!compositor_) {
        if (xcb_connection_has_error(connection_.get())) return CaptureError{kConnectionLost};
        return CaptureError{"cannot paint the windows of the X display"};
      }
    }
    compositor_->setExcludedProcesses(settings_.excludedProcessIds);
    compositor_->setArea(settings_.area);
    return std::nullopt;
  }

  // Grab thread: hands the events received so far to the compositor, and notes the screen's
  // damage.
  void takeEvents() {
    while (XReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
      if (compositor_ && compositor_->handleEvent(*event)) continue;
      if ((event->response_type & 0x7f) == damageEvent_ &&
          reinterpret_cast<const xcb_damage_notify_event_t*>(event.get())->damage == damage_.id()) {
        screenDamaged_ = true;
      }
    }
  }

  Painting painting() const { return compositor_ ? compositor_->painting() : Painting::none; }

  // True when the recorded area changed since the last call.
  std::variant<bool, CaptureError> takeDamage() {
    xcb_connection_t* c = connection_.get();
    if (painting() == Painting::regions) {
      // The server copies redirected windows' drawing to the screen when it next idles, or when
      // the screen is read. Read now, one pixel, so that the copy's damage is taken with the
      // drawing's (which the regions report), and not after the grab as a change of its own
      // that the grab already shows.
      XReply<xcb_get_image_reply_t>(
          xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                            static_cast<std::int16_t>(settings_.area.x),
                                            static_cast<std::int16_t>(settings_.area.y), 1, 1, ~0u),
                              nullptr));
    }
    takeEvents();
    if (xcb_connection_has_error(c)) return CaptureError{kConnectionLost};
    bool changed = false;
    if (compositor_) {
      changed = compositor_->update();
      if (xcb_connection_has_error(c)) return CaptureError{kConnectionLost};
    }
    if (!screenDamaged_) return changed;
    screenDamaged_ = false;
    if (painting() == Painting::whole) {
      // The screen also shows the windows left out; the compositor watches the others. The
      // screen's damage is taken away so that it reports again once it is read.
      xcb_damage_subtract(c, damage_.id(), XCB_NONE, XCB_NONE);
      return changed;
    }

    // Taking the damage before the grab: whatever changes after this is reported again.
    xcb_damage_subtract(c, damage_.id(), XCB_NONE, changed_.id());
    XReply<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, changed_.id()), nullptr));
    if (!region) {
      if (xcb_connection_has_error(c)) return CaptureError{kConnectionLost};
      return true;  // not knowing where, count it as a change
    }
    // A left-out window drawing inside its regions changes nothing recorded; what lies beneath
    // it reports through the compositor.
    std::span<const CaptureArea> regions;
    if (painting() == Painting::regions) regions = compositor_->regions();
    const xcb_rectangle_t* rectangles = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    for (int i = 0; i < count; ++i) {
      const CaptureArea changedPart =
          intersect({rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height},
                    settings_.area);
      if (!isEmpty(changedPart) && !covered(regions, changedPart)) return true;
    }
    return changed;
  }

  // A slot no conversion is using, or nothing.
  std::shared_ptr<GrabSlot> freeSlot() {
    for (auto& slot : slots_) {
      if (!slot->busy.load(std::memory_order_acquire)) return slot;
    }
    return nullptr;
  }

  // Grab thread: the picture of the area into `slot`.
  std::optional<CaptureError> grab(GrabSlot& slot) {
    if (painting() == Painting::whole) return grabDrawable(slot, compositor_->paint(), 0, 0);
    const CaptureArea& area = settings_.area;
    for (int attempt = 1;; ++attempt) {
      std::uint32_t sequence = 0;
      if (auto error = grabDrawable(slot, root_, area.x, area.y, &sequence)) return error;
      if (!compositor_) return std::nullopt;
      // Every event sent before the grab's reply has arrived with it.
      takeEvents();
      if (!compositor_->outdatedBefore(sequence)) break;
      // A left-out window moved (or came) after the windows were read: the grab may show it
      // outside the regions.
      compositor_->update();
      if (xcb_connection_has_error(connection_.get())) return CaptureError{kConnectionLost};
      if (painting() == Painting::whole || attempt == kGrabAttempts) {
        // Painted, the picture cannot show a left-out window wherever it went meanwhile.
        if (!compositor_->redirected()) break;  // none has been seen: the screen is the picture
        return grabDrawable(slot, compositor_->paint(), 0, 0);
      }
    }
    if (painting() == Painting::regions) return repaintRegions(slot);
    return std::nullopt;
  }

  // Grab thread: lays the compositor's regions over the grab of the screen in `slot`.
  std::optional<CaptureError> repaintRegions(GrabSlot& slot) {
    xcb_connection_t* c = connection_.get();
    const CaptureArea& area = settings_.area;
    const xcb_pixmap_t canvas = compositor_->paintRegions();
    const std::span<const CaptureArea> regions = compositor_->regions();
    std::vector<xcb_get_image_cookie_t> cookies;
    cookies.reserve(regions.size());
    for (const CaptureArea& region : regions) {
      cookies.push_back(xcb_get_image(
          c, XCB_IMAGE_FORMAT_Z_PIXMAP, canvas, static_cast<std::int16_t>(region.x - area.x),
          static_cast<std::int16_t>(region.y - area.y), static_cast<std::uint16_t>(region.width),
          static_cast<std::uint16_t>(region.height), ~0u));
    }
    for (std::size_t i = 0; i < regions.size(); ++i) {
      xcb_generic_error_t* rawError = nullptr;
      XReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookies[i], &rawError));
      XReply<xcb_generic_error_t> error(rawError);
      if (!reply) return grabFailure(error.get());
      const CaptureArea& region = regions[i];
      const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
      const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 4;
      const std::size_t stride = length / static_cast<std::size_t>(region.height);
      if (stride < rowBytes) return CaptureError{"the screen picture came back incomplete"};
      const std::uint8_t* from = xcb_get_image_data(reply.get());
      std::uint8_t* to = slot.data + (region.y - area.y) * slot.stride + (region.x - area.x) * 4;
      for (int row = 0; row < region.height; ++row) {
        std::memcpy(to + row * slot.stride, from + static_cast<std::size_t>(row) * stride,
                    rowBytes);
      }
    }
    return std::nullopt;
  }

  // Grab thread: `area`'s size from `source` at (x, y) into `slot`; `sequence`, when asked for,
  // gets the number of the request that read the picture.
  std::optional<CaptureError> grabDrawable(GrabSlot& slot, xcb_drawable_t source, int sourceX,
                                           int sourceY, std::uint32_t* sequence = nullptr) {
    xcb_connection_t* c = connection_.get();
    const CaptureArea& area = settings_.area;
    const auto x = static_cast<std::int16_t>(sourceX);
    const auto y = static_cast<std::int16_t>(sourceY);
    const std::size_t stride = static_cast<std::size_t>(area.width) * 4;
    const std::size_t size = stride * static_cast<std::size_t>(area.height);
    slot.reply.reset();
    if (sharedMemory_ && (!slot.segment || slot.segment->size() < size)) {
      slot.segment.reset();
      slot.segment = SharedSegment::attach(c, size);
      // Without a segment (a remote display, no memory) the picture comes in the reply.
      if (!slot.segment) sharedMemory_ = false;
    }
    xcb_generic_error_t* rawError = nullptr;
    if (sharedMemory_) {
      const xcb_shm_get_image_cookie_t cookie =
          xcb_shm_get_image(c, source, x, y, static_cast<std::uint16_t>(area.width),
                            static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                            slot.segment->segment(), 0);
      if (sequence) *sequence = cookie.sequence;
      XReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &rawError));
      XReply<xcb_generic_error_t> error(rawError);
      if (!reply) return grabFailure(error.get());
      slot.data = slot.segment->data();
      slot.stride = static_cast<std::ptrdiff_t>(stride);
    } else {
      slot.segment.reset();
      const xcb_get_image_cookie_t cookie = xcb_get_image(
          c, XCB_IMAGE_FORMAT_Z_PIXMAP, source, x, y, static_cast<std::uint16_t>(area.width),
          static_cast<std::uint16_t>(area.height), ~0u);
      if (sequence) *sequence = cookie.sequence;
      XReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, &rawError));
      XReply<xcb_generic_error_t> error(rawError);
      if (!reply) return grabFailure(error.get());
      const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
      if (length < size) return CaptureError{"the screen picture came back incomplete"};
      slot.data = xcb_get_image_data(reply.get());
      slot.stride = static_cast<std::ptrdiff_t>(length / static_cast<std::size_t>(area.height));
      slot.reply = std::move(reply);
    }
    slot.width = area.width;
    slot.height = area.height;
    return std::nullopt;
  }

  CaptureError grabFailure(const xcb_generic_error_t* error) const {
    if (xcb_connection_has_error(connection_.get())) return {kConnectionLost};
    return {"cannot read the screen picture (X error " +
            std::to_string(error ? error->error_code : 0) + ")"};
  }

  // Conversion thread.
  void convertAndDeliver(GrabSlot& slot, std::shared_ptr<Nv12Picture> picture, std::int64_t time) {
    const bool converted = conversion_.convert(slot.data, slot.stride, screen_.pixelFormat,
                                               slot.width, slot.height, *picture);
    slot.busy.store(false, std::memory_order_release);
    if (!converted) {
      counters_->dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    counters_->complete.fetch_add(1, std::memory_order_relaxed);
    deliver(VideoFrame{std::move(picture), time}, true);
  }

  // Conversion thread: keeps frames in grab order on their way to the output queue.
  void deliver(VideoFrame frame, bool complete) {
    outputQueue_.async([gate = gate_, frame = std::move(frame), complete]() mutable {
      // Held during the call, so that closing the gate waits for a delivery in progress.
      std::lock_guard lock(gate->mutex);
      if (!gate->open || !gate->output) return;
      gate->output(std::move(frame),
                   complete ? CaptureFrameStatus::complete : CaptureFrameStatus::idle);
    });
  }

  // Grab thread: the run ends by itself.
  void fail(CaptureError error) {
    gate_->close();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_all();
    if (stoppedWithError_) stoppedWithError_(error);
  }

  // Declared in the order they must be released in reverse: the connection last.
  ConnectionPtr connection_;
  xcb_window_t root_ = XCB_NONE;
  xcb_screen_t screenInfo_{};
  int screenNumber_ = 0;
  x11::CompositorSupport compositing_;
  std::unique_ptr<x11::WindowCompositor> compositor_;  // grab thread
  bool screenDamaged_ = false;                         // grab thread
  ScreenFormat screen_;
  bool sharedMemory_ = false;  // grab thread
  std::uint8_t damageEvent_ = 0;
  DamageObject damage_;
  Region changed_;
  std::array<std::shared_ptr<GrabSlot>, kGrabSlots> slots_;

  SerialQueue& outputQueue_;
  std::shared_ptr<DeliveryGate> gate_;
  std::shared_ptr<Counters> counters_;
  std::function<void(const CaptureError&)> stoppedWithError_;

  // Conversion thread (set up before it starts).
  Nv12Converter conversion_;

  std::mutex mutex_;
  std::condition_variable wake_;
  Settings settings_;  // written under mutex_ by the grab thread, read there without it
  std::shared_ptr<PicturePool> pool_;
  std::optional<Settings> pending_;
  std::uint64_t requested_ = 0;
  std::uint64_t applied_ = 0;
  bool stopRequested_ = false;
  bool ended_ = false;
  std::atomic<bool> completeRequested_{false};

  x11::FileDescriptor wakeFd_{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::unique_ptr<SerialQueue> converter_;  // released before what its work uses
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------

class X11CaptureStream final : public CaptureStream {
 public:
  X11CaptureStream(std::optional<std::string> displayName, CaptureFilter filter,
                   CaptureStreamConfig config, SerialQueue& outputQueue,
                   CaptureStreamCallbacks callbacks)
      : displayName_(std::move(displayName)),
        filter_(std::move(filter)),
        config_(config),
        outputQueue_(outputQueue),
        callbacks_(std::move(callbacks)),
        counters_(std::make_shared<Counters>()),
        control_("otter.capture") {}

  ~X11CaptureStream() override {
    control_.sync([this] { replaceRun(nullptr); });
  }

  void start(CaptureCompletion completion) override {
    control_.async([this, completion = std::move(completion)] {
      if (running()) {
        finish(completion, CaptureError{"the capture is already running"});
        return;
      }
      replaceRun(nullptr);
      counters_->reset();
      auto gate = std::make_shared<DeliveryGate>();
      gate->output = callbacks_.output;
      auto opened = CaptureRun::open(displayName_, filter_, config_, outputQueue_, std::move(gate),
                                     counters_, callbacks_.stoppedWithError);
      if (auto* error = std::get_if<CaptureError>(&opened)) {
        finish(completion, std::move(*error));
        return;
      }
      replaceRun(std::move(std::get<std::unique_ptr<CaptureRun>>(opened)));
      finish(completion, std::nullopt);
    });
  }

  void stop(CaptureCompletion completion) override {
    control_.async([this, completion = std::move(completion)] {
      replaceRun(nullptr);
      finish(completion, std::nullopt);
    });
  }

  void updateConfiguration(const CaptureStreamConfig& config,
                           CaptureCompletion completion) override {
    control_.async([this, config, completion = std::move(completion)] {
      finish(completion, replace(filter_, config));
    });
  }

  void updateFilter(const CaptureFilter& filter, CaptureCompletion completion) override {
    control_.async([this, filter, completion = std::move(completion)] {
      finish(completion, replace(filter, config_));
    });
  }

  void requestCompleteFrame() override {
    // Straight to the run, not through the control thread: the caller may be the output queue,
    // and a control call in progress (a configuration waiting for the grab thread) would delay
    // the picture it asks for.
    std::lock_guard lock(runLock_);
    if (run_) run_->requestCompleteFrame();
  }

  CaptureStreamStatistics statistics() const override {
    return {counters_->complete.load(), counters_->idle.load(), counters_->dropped.load()};
  }

 private:
  // Control thread.
  bool running() const { return run_ && !run_->ended(); }

  // Control thread. The old run ends outside the lock: ending it waits for a delivery in
  // progress, whose consumer may be asking for a complete frame.
  void replaceRun(std::unique_ptr<CaptureRun> run) {
    std::unique_ptr<CaptureRun> old;
    {
      std::lock_guard lock(runLock_);
      old = std::exchange(run_, std::move(run));
    }
    old.reset();
  }

  std::optional<CaptureError> replace(const CaptureFilter& filter,
                                      const CaptureStreamConfig& config) {
    std::optional<CaptureArea> screen;
    if (run_) screen = run_->screenBounds();
    auto settings = settingsFor(filter, config, screen);
    if (auto* error = std::get_if<CaptureError>(&settings)) return std::move(*error);
    if (run_) {
      if (auto error = run_->change(std::get<Settings>(settings))) return error;
    }
    filter_ = filter;
    config_ = config;
    return std::nullopt;
  }

  static void finish(const CaptureCompletion& completion, std::optional<CaptureError> error) {
    if (completion) completion(std::move(error));
  }

  const std::optional<std::string> displayName_;
  CaptureFilter filter_;
  CaptureStreamConfig config_;
  SerialQueue& outputQueue_;
  const CaptureStreamCallbacks callbacks_;
  const std::shared_ptr<Counters> counters_;
  std::mutex runLock_;
  std::unique_ptr<CaptureRun> run_;  // written on the control thread under runLock_
  SerialQueue control_;              // last: its work uses everything above
};

}  // namespace

std::variant<std::unique_ptr<CaptureStream>, CaptureError> createX11CaptureStream(
    std::optional<std::string> displayName, const CaptureFilter& filter,
    const CaptureStreamConfig& config, SerialQueue& outputQueue, CaptureStreamCallbacks callbacks) {
  auto settings = settingsFor(filter, config, std::nullopt);
  if (auto* error = std::get_if<CaptureError>(&settings)) return std::move(*error);
  return std::make_unique<X11CaptureStream>(std::move(displayName), filter, config, outputQueue,
                                            std::move(callbacks));
}

}  // namespace otter::platform
