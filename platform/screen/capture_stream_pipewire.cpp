// The portal's stream through PipeWire: a pw_stream on the portal's remote, on a thread loop of
// its own. Each picture the compositor sends is copied out of its buffer at once (the buffer goes
// back to the compositor) and converted to NV12 at the recording's size. The copy is kept: a
// consumer that asks for a complete frame on a still screen gets the screen as it is, although
// the compositor sends nothing new.
#include "platform/screen/capture_stream_pipewire.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/host_clock.h"
#include "platform/screen/capture_settings.h"
#include "platform/screen/nv12_converter.h"
#include "platform/screen/picture_pool.h"
#include "platform/screen/stream_cursor.h"

namespace otter::platform {

namespace {

constexpr const char* kStreamEnded = "the screen-cast stream ended";

// Room for the cursor metadata with an image of `side` pixels square (the image itself is not
// read: its hot spot and size tell the cursors apart).
constexpr int cursorMetaSize(int side) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

// The pointer as `buffer` reports it; nothing when the buffer has no cursor metadata.
std::optional<CursorReport> cursorReportOf(const spa_buffer& buffer) {
  const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
  if (!meta || !meta->data || meta->size < sizeof(spa_meta_cursor)) return std::nullopt;
  // Copied out: the producer decides where the bitmap's header lies, aligned or not.
  spa_meta_cursor cursor;
  std::memcpy(&cursor, meta->data, sizeof cursor);
  CursorReport report;
  report.id = cursor.id;
  report.x = cursor.position.x;
  report.y = cursor.position.y;
  if (cursor.bitmap_offset >= sizeof(spa_meta_cursor) &&
      std::uint64_t{cursor.bitmap_offset} + sizeof(spa_meta_bitmap) <= meta->size) {
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, static_cast<const std::uint8_t*>(meta->data) + cursor.bitmap_offset,
                sizeof bitmap);
    if (bitmap.size.width > 0 && bitmap.size.height > 0 &&
        bitmap.size.width <= static_cast<std::uint32_t>(kMaxPictureSide) &&
        bitmap.size.height <= static_cast<std::uint32_t>(kMaxPictureSide)) {
      report.image = CursorReport::Image{cursor.hotspot.x, cursor.hotspot.y,
                                         static_cast<int>(bitmap.size.width),
                                         static_cast<int>(bitmap.size.height)};
    }
  }
  return report;
}

std::optional<ScreenPixelFormat> pixelFormatOf(std::uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return ScreenPixelFormat::bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return ScreenPixelFormat::rgbx;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return ScreenPixelFormat::xrgb;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return ScreenPixelFormat::xbgr;
    default:
      return std::nullopt;
  }
}

// What one capture asks for.
struct Settings {
  std::optional<CaptureArea> sourceRect;
  int width = 0;
  int height = 0;
  std::int64_t intervalNs = 0;
  int queueDepth = 0;
};

std::variant<Settings, CaptureError> settingsFor(const CaptureStreamConfig& config) {
  if (auto error = checkStreamConfig(config)) return std::move(*error);
  if (config.sourceRect && (config.sourceRect->width < 1 || config.sourceRect->height < 1)) {
    return CaptureError{"the source rectangle is empty"};
  }
  Settings settings;
  settings.sourceRect = config.sourceRect;
  settings.width = config.width;
  settings.height = config.height;
  settings.queueDepth = config.queueDepth;
  settings.intervalNs = frameIntervalNanoseconds(config);
  return settings;
}

struct Counters {
  std::atomic<std::uint64_t> complete{0};
  std::atomic<std::uint64_t> dropped{0};
};

// The capture that receives pictures: its settings and where its frames go.
struct Sink {
  Settings settings;
  std::shared_ptr<PicturePool> pool;
  std::shared_ptr<DeliveryGate> gate;
  std::shared_ptr<Counters> counters;
  SerialQueue* outputQueue = nullptr;
  std::function<void(const CaptureError&)> stoppedWithError;
  Nv12Converter converter;
  std::int64_t lastFrameTime = 0;  // of the last frame handed out
  bool delivered = false;          // a frame went out since the capture (re)started
  bool pending = false;            // the latest picture has not gone out yet
};

class Screen;

class PipeWireCaptureStream final : public CaptureStream {
 public:
  PipeWireCaptureStream(std::shared_ptr<Screen> screen, CaptureStreamConfig config,
                        SerialQueue& outputQueue, CaptureStreamCallbacks callbacks)
      : screen_(std::move(screen)),
        config_(config),
        outputQueue_(outputQueue),
        callbacks_(std::move(callbacks)),
        counters_(std::make_shared<Counters>()),
        control_("otter.capture") {}

  ~PipeWireCaptureStream() override;

  void start(CaptureCompletion completion) override;
  void stop(CaptureCompletion completion) override;
  void updateConfiguration(const CaptureStreamConfig& config,
                           CaptureCompletion completion) override;
  void updateFilter(const CaptureFilter&, CaptureCompletion completion) override {
    control_.async([completion = std::move(completion)] {
      if (completion) completion(std::nullopt);
    });
  }
  void requestCompleteFrame() override;
  CaptureStreamStatistics statistics() const override {
    return {counters_->complete.load(), 0, counters_->dropped.load()};
  }

 private:
  std::shared_ptr<Screen> screen_;
  CaptureStreamConfig config_;  // control thread
  SerialQueue& outputQueue_;
  const CaptureStreamCallbacks callbacks_;
  const std::shared_ptr<Counters> counters_;
  SerialQueue control_;  // last: its work uses everything above
};

class Screen final : public PipeWireScreen, public std::enable_shared_from_this<Screen> {
 public:
  Screen() = default;

  ~Screen() override {
    if (loop_) pw_thread_loop_stop(loop_);
    if (timer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
  }

  std::optional<CaptureError> open(int remoteFd, std::uint32_t nodeId, int maxFramesPerSecond) {
    pw_init(nullptr, nullptr);
    // Nothing may reach standard error; PipeWire logs its warnings there.
    pw_log_set_level(SPA_LOG_LEVEL_NONE);
    loop_ = pw_thread_loop_new("otter.pipewire", nullptr);
    if (!loop_) {
      ::close(remoteFd);
      return CaptureError{"cannot start PipeWire's loop"};
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) {
      ::close(remoteFd);
      return CaptureError{"cannot start PipeWire"};
    }
    if (pw_thread_loop_start(loop_) < 0) {
      ::close(remoteFd);
      return CaptureError{"cannot start PipeWire's loop"};
    }
    pw_thread_loop_lock(loop_);
    const auto failure = connectLocked(remoteFd, nodeId, maxFramesPerSecond);
    pw_thread_loop_unlock(loop_);
    return failure;
  }

  std::optional<CaptureArea> waitForPicture(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    const auto arrived = [this] { return hasPicture_ || ended_.has_value(); };
    if (!pictureArrived_.wait_for(lock, timeout / 4, arrived) && format_) {
      // A compositor that copies the screen on damage may have sent its first picture before
      // the buffers were ready; pausing and resuming the stream makes it copy the screen again.
      lock.unlock();
      pw_thread_loop_lock(loop_);
      pw_stream_set_active(stream_, false);
      pw_stream_set_active(stream_, true);
      pw_thread_loop_unlock(loop_);
      lock.lock();
    }
    pictureArrived_.wait_until(lock, deadline, arrived);
    return pictureSizeLocked();
  }

  std::optional<CaptureArea> pictureSize() const override {
    std::lock_guard lock(mutex_);
    return pictureSizeLocked();
  }

  void end(const CaptureError& error) override { fail(error); }

  StreamCursor cursor() const override {
    std::lock_guard lock(cursorMutex_);
    return cursor_;
  }

  std::variant<std::unique_ptr<CaptureStream>, CaptureError> createCaptureStream(
      const CaptureFilter&, const CaptureStreamConfig& config, SerialQueue& outputQueue,
      CaptureStreamCallbacks callbacks) override {
    auto settings = settingsFor(config);
    if (auto* error = std::get_if<CaptureError>(&settings)) return std::move(*error);
    return std::make_unique<PipeWireCaptureStream>(shared_from_this(), config, outputQueue,
                                                   std::move(callbacks));
  }

  // Control thread of a capture stream.
  std::optional<CaptureError> startCapture(const CaptureStreamConfig& config,
                                           SerialQueue& outputQueue,
                                           const CaptureStreamCallbacks& callbacks,
                                           std::shared_ptr<Counters> counters) {
    auto settings = settingsFor(config);
    if (auto* error = std::get_if<CaptureError>(&settings)) return std::move(*error);
    pw_thread_loop_lock(loop_);
    std::optional<CaptureError> failure;
    {
      std::lock_guard lock(mutex_);
      if (ended_) {
        failure = *ended_;
      } else if (sink_) {
        failure = CaptureError{"the capture is already running"};
      } else {
        auto sink = std::make_unique<Sink>();
        sink->settings = std::get<Settings>(settings);
        sink->pool = std::make_shared<PicturePool>(sink->settings.width, sink->settings.height,
                                                   sink->settings.queueDepth);
        sink->gate = std::make_shared<DeliveryGate>();
        sink->gate->output = callbacks.output;
        sink->counters = std::move(counters);
        sink->outputQueue = &outputQueue;
        sink->stoppedWithError = callbacks.stoppedWithError;
        // The first frame shows the screen as it is.
        sink->pending = hasPicture_;
        sink_ = std::move(sink);
        deliverLocked(platform::hostNowNanoseconds());
      }
    }
    pw_thread_loop_unlock(loop_);
    return failure;
  }

  // Control thread of a capture stream.
  void stopCapture() {
    std::unique_ptr<Sink> sink;
    pw_thread_loop_lock(loop_);
    {
      std::lock_guard lock(mutex_);
      sink = std::move(sink_);
    }
    pw_thread_loop_unlock(loop_);
    // Outside the locks: closing waits for a delivery in progress, whose consumer may be asking
    // for a complete frame.
    if (sink) sink->gate->close();
  }

  std::optional<CaptureError> reconfigure(const CaptureStreamConfig& config) {
    auto settings = settingsFor(config);
    if (auto* error = std::get_if<CaptureError>(&settings)) return std::move(*error);
    pw_thread_loop_lock(loop_);
    {
      std::lock_guard lock(mutex_);
      if (sink_) {
        const Settings& s = std::get<Settings>(settings);
        if (s.width != sink_->settings.width || s.height != sink_->settings.height ||
            s.queueDepth != sink_->settings.queueDepth) {
          sink_->pool = std::make_shared<PicturePool>(s.width, s.height, s.queueDepth);
        }
        sink_->settings = s;
        // The first frame with the new settings is complete.
        sink_->pending = hasPicture_;
        deliverLocked(platform::hostNowNanoseconds());
      }
    }
    pw_thread_loop_unlock(loop_);
    return std::nullopt;
  }

  void requestCompleteFrame() {
    pw_thread_loop_lock(loop_);
    {
      std::lock_guard lock(mutex_);
      if (sink_ && hasPicture_) {
        sink_->pending = true;
        deliverLocked(platform::hostNowNanoseconds());
      }
    }
    pw_thread_loop_unlock(loop_);
  }

 private:
  std::optional<CaptureError> connectLocked(int remoteFd, std::uint32_t nodeId,
                                            int maxFramesPerSecond) {
    core_ = pw_context_connect_fd(context_, remoteFd, nullptr, 0);
    if (!core_) return CaptureError{"cannot connect to the screen-cast stream's PipeWire"};
    static const pw_core_events coreEvents = [] {
      pw_core_events events{};
      events.version = PW_VERSION_CORE_EVENTS;
      events.error = [](void* data, std::uint32_t id, int, int result, const char* message) {
        if (id != PW_ID_CORE) return;
        static_cast<Screen*>(data)->fail(CaptureError{
            std::string("PipeWire: ") + (message && *message ? message : std::strerror(-result))});
      };
      return events;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);

    stream_ = pw_stream_new(core_, "ottercap",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream_) return CaptureError{"cannot make a PipeWire stream"};
    static const pw_stream_events streamEvents = [] {
      pw_stream_events events{};
      events.version = PW_VERSION_STREAM_EVENTS;
      events.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                const char* error) {
        static_cast<Screen*>(data)->stateChanged(state, error);
      };
      events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
        static_cast<Screen*>(data)->paramChanged(id, param);
      };
      events.process = [](void* data) { static_cast<Screen*>(data)->process(); };
      return events;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);

    timer_ = pw_loop_add_timer(
        pw_thread_loop_get_loop(loop_),
        [](void* data, std::uint64_t) { static_cast<Screen*>(data)->timerFired(); }, this);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle defaultSize{1920, 1080}, smallest{1, 1},
        largest{kMaxPictureSide, kMaxPictureSide};
    spa_fraction variable{0, 1};
    const auto fps = static_cast<std::uint32_t>(std::clamp(maxFramesPerSecond, 1, 1000));
    spa_fraction fastest{fps, 1}, slowest{0, 1}, highest{1000, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(7, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
                               SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_xBGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest),
        // Compositors send pictures as the screen changes (0/1), other sources at a fixed rate.
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&variable, &slowest, &highest),
        SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&fastest, &slowest, &fastest)));
    const int result = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    if (result < 0) {
      return CaptureError{std::string("cannot connect to the screen-cast stream: ") +
                          std::strerror(-result)};
    }
    return std::nullopt;
  }

  // Loop thread.
  void stateChanged(pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_STREAMING) streamed_ = true;
    if (state == PW_STREAM_STATE_ERROR) {
      fail(CaptureError{std::string(kStreamEnded) +
                        (error && *error ? ": " + std::string(error) : std::string())});
    } else if (state == PW_STREAM_STATE_UNCONNECTED && streamed_) {
      fail(CaptureError{kStreamEnded});
    }
  }

  // Loop thread: the format is agreed; buffers of plain memory with the crop, please.
  void paramChanged(std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
      return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const auto format = pixelFormatOf(info.format);
    {
      std::lock_guard lock(mutex_);
      if (!format || info.size.width < 1 || info.size.height < 1 ||
          info.size.width > static_cast<std::uint32_t>(kMaxPictureSide) ||
          info.size.height > static_cast<std::uint32_t>(kMaxPictureSide)) {
        format_.reset();
      } else {
        format_ =
            Format{*format, static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
      }
    }
    pictureArrived_.notify_all();

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[4];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_region)))));
    // Where the portal was asked for the cursor as metadata, the pointer comes with the buffers.
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(512))));
    pw_stream_update_params(stream_, params, 4);
  }

  // Loop thread: the newest buffer with a picture is copied; buffers without one (the pointer
  // moved, nothing else) and older ones go straight back. What each says of the pointer is
  // kept, in order.
  void process() {
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream_)) {
      if (next->buffer) takeCursor(*next->buffer);
      if (!hasPictureData(next)) {
        pw_stream_queue_buffer(stream_, next);
        continue;
      }
      if (newest) pw_stream_queue_buffer(stream_, newest);
      newest = next;
    }
    if (!newest) return;
    const std::int64_t now = platform::hostNowNanoseconds();
    bool copied;
    {
      std::lock_guard lock(mutex_);
      copied = copyLocked(*newest->buffer);
      if (copied) deliverLocked(now);
    }
    pw_stream_queue_buffer(stream_, newest);
    if (copied) pictureArrived_.notify_all();
  }

  // Loop thread.
  void takeCursor(const spa_buffer& buffer) {
    const std::optional<CursorReport> report = cursorReportOf(buffer);
    if (!report) return;
    CaptureArea picture;
    {
      std::lock_guard lock(mutex_);
      if (hasPicture_) {
        picture = latestCrop_;
      } else if (format_) {
        picture = {0, 0, format_->width, format_->height};
      } else {
        return;
      }
    }
    std::lock_guard lock(cursorMutex_);
    cursor_ = updatedCursor(cursor_, *report, picture);
  }

  static bool hasPictureData(const pw_buffer* buffer) {
    const spa_buffer* b = buffer->buffer;
    if (!b || b->n_datas < 1 || !b->datas[0].data || !b->datas[0].chunk) return false;
    const spa_chunk& chunk = *b->datas[0].chunk;
    if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
    return !header || !(header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
  }

  // Loop thread, mutex_ held: the picture (its crop when the compositor names one) into
  // latest_. False when the buffer does not hold what the format promised.
  bool copyLocked(const spa_buffer& buffer) {
    if (!format_) return false;
    const spa_data& data = buffer.datas[0];
    CaptureArea area{0, 0, format_->width, format_->height};
    const auto* crop = static_cast<const spa_meta_region*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    if (crop && spa_meta_region_is_valid(crop)) {
      const CaptureArea cropped = intersect(
          area,
          {crop->region.position.x, crop->region.position.y,
           static_cast<int>(std::min<std::uint32_t>(crop->region.size.width, kMaxPictureSide)),
           static_cast<int>(std::min<std::uint32_t>(crop->region.size.height, kMaxPictureSide))});
      if (cropped.width > 0 && cropped.height > 0) area = cropped;
    }
    const std::int64_t stride =
        data.chunk->stride > 0 ? data.chunk->stride : std::int64_t{format_->width} * 4;
    const std::int64_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
    const std::int64_t rowBytes = std::int64_t{area.width} * 4;
    const std::int64_t first = offset + area.y * stride + std::int64_t{area.x} * 4;
    const std::int64_t end = first + (area.height - 1) * stride + rowBytes;
    if (stride < rowBytes || first < 0 || end > data.maxsize) return false;
    latest_.resize(static_cast<std::size_t>(rowBytes * area.height));
    const auto* source = static_cast<const std::uint8_t*>(data.data) + first;
    for (int row = 0; row < area.height; ++row) {
      std::memcpy(latest_.data() + row * rowBytes, source + row * stride,
                  static_cast<std::size_t>(rowBytes));
    }
    latestArea_ = {0, 0, area.width, area.height};
    latestCrop_ = area;
    latestFormat_ = format_->pixelFormat;
    hasPicture_ = true;
    if (sink_) sink_->pending = true;
    return true;
  }

  // mutex_ held (and the loop's lock): hands the latest picture to the capture when it has not
  // had it, no sooner than a frame interval after the last frame (the timer brings it then).
  void deliverLocked(std::int64_t now) {
    if (!sink_ || !sink_->pending || !hasPicture_) return;
    Sink& sink = *sink_;
    if (sink.delivered && now - sink.lastFrameTime < sink.settings.intervalNs) {
      armTimer(sink.lastFrameTime + sink.settings.intervalNs - now);
      return;
    }
    std::shared_ptr<Nv12Picture> picture = sink.pool->acquire();
    if (!picture) {
      // Every picture is out: the change goes with the next one that comes back.
      sink.counters->dropped.fetch_add(1, std::memory_order_relaxed);
      armTimer(std::max<std::int64_t>(sink.settings.intervalNs / 2, 1'000'000));
      return;
    }
    CaptureArea wanted = sink.settings.sourceRect.value_or(latestArea_);
    CaptureArea region = intersect(latestArea_, wanted);
    if (region.width < 1 || region.height < 1) region = wanted = latestArea_;
    const std::int64_t rowBytes = std::int64_t{latestArea_.width} * 4;
    const std::uint8_t* source = latest_.data() + region.y * rowBytes + std::int64_t{region.x} * 4;
    std::int64_t sourceStride = rowBytes;
    if ((region.width != wanted.width || region.height != wanted.height) &&
        wanted.width <= kMaxPictureSide && wanted.height <= kMaxPictureSide) {
      // The picture no longer covers the crop (a window stream whose window was made smaller):
      // what it has stays at its place and scale, the rest is black, as on X11.
      source = padLocked(source, rowBytes, region, wanted);
      sourceStride = std::int64_t{wanted.width} * 4;
      region = wanted;
    }
    sink.pending = false;
    if (!sink.converter.convert(source, sourceStride, latestFormat_, region.width, region.height,
                                *picture)) {
      sink.counters->dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const std::int64_t time = sink.delivered ? std::max(now, sink.lastFrameTime + 1) : now;
    sink.lastFrameTime = time;
    sink.delivered = true;
    sink.counters->complete.fetch_add(1, std::memory_order_relaxed);
    sink.outputQueue->async(
        [gate = sink.gate, frame = VideoFrame{std::move(picture), time}]() mutable {
          // Held during the call, so that closing the gate waits for a delivery in progress.
          std::lock_guard lock(gate->mutex);
          if (!gate->open || !gate->output) return;
          gate->output(std::move(frame), CaptureFrameStatus::complete);
        });
  }

  // mutex_ held: the part `region` of the crop `wanted` (rows `stride` apart from `source`) at
  // its place in an otherwise black picture of the crop's size.
  const std::uint8_t* padLocked(const std::uint8_t* source, std::int64_t stride,
                                const CaptureArea& region, const CaptureArea& wanted) {
    const std::int64_t paddedRow = std::int64_t{wanted.width} * 4;
    padded_.assign(static_cast<std::size_t>(paddedRow * wanted.height), 0);
    const std::int64_t left = std::int64_t{region.x - wanted.x} * 4;
    for (int row = 0; row < region.height; ++row) {
      std::memcpy(padded_.data() + (region.y - wanted.y + row) * paddedRow + left,
                  source + row * stride, static_cast<std::size_t>(region.width) * 4);
    }
    return padded_.data();
  }

  // Loop's lock held.
  void armTimer(std::int64_t afterNs) {
    if (!timer_) return;
    timespec value{static_cast<time_t>(afterNs / 1'000'000'000),
                   static_cast<long>(afterNs % 1'000'000'000)};
    if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;
    timespec once{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, &once, false);
  }

  // Loop thread.
  void timerFired() {
    std::lock_guard lock(mutex_);
    deliverLocked(platform::hostNowNanoseconds());
  }

  // Any thread: the stream is over. A running capture is told once.
  void fail(const CaptureError& error) {
    std::unique_ptr<Sink> sink;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = error;
      sink = std::move(sink_);
    }
    pictureArrived_.notify_all();
    if (!sink) return;
    sink->gate->close();
    if (sink->stoppedWithError) sink->stoppedWithError(error);
  }

  std::optional<CaptureArea> pictureSizeLocked() const {
    if (hasPicture_) return latestArea_;
    if (format_) return CaptureArea{0, 0, format_->width, format_->height};
    return std::nullopt;
  }

  struct Format {
    ScreenPixelFormat pixelFormat;
    int width;
    int height;
  };

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_source* timer_ = nullptr;
  spa_hook coreListener_{};
  spa_hook streamListener_{};
  bool streamed_ = false;  // loop thread

  mutable std::mutex mutex_;
  std::condition_variable pictureArrived_;
  std::optional<Format> format_;
  std::vector<std::uint8_t> latest_;  // the latest picture, rows packed
  std::vector<std::uint8_t> padded_;  // a crop the picture covers only in part
  CaptureArea latestArea_;
  CaptureArea latestCrop_;  // where latest_ was on its buffer
  ScreenPixelFormat latestFormat_ = ScreenPixelFormat::bgrx;
  bool hasPicture_ = false;
  std::optional<CaptureError> ended_;
  std::unique_ptr<Sink> sink_;

  // Apart from mutex_, which is held while a picture is converted.
  mutable std::mutex cursorMutex_;
  StreamCursor cursor_;
};

PipeWireCaptureStream::~PipeWireCaptureStream() {
  control_.sync([this] { screen_->stopCapture(); });
}

void PipeWireCaptureStream::start(CaptureCompletion completion) {
  control_.async([this, completion = std::move(completion)] {
    auto error = screen_->startCapture(config_, outputQueue_, callbacks_, counters_);
    if (completion) completion(std::move(error));
  });
}

void PipeWireCaptureStream::stop(CaptureCompletion completion) {
  control_.async([this, completion = std::move(completion)] {
    screen_->stopCapture();
    if (completion) completion(std::nullopt);
  });
}

void PipeWireCaptureStream::updateConfiguration(const CaptureStreamConfig& config,
                                                CaptureCompletion completion) {
  control_.async([this, config, completion = std::move(completion)] {
    auto error = screen_->reconfigure(config);
    if (!error) config_ = config;
    if (completion) completion(std::move(error));
  });
}

// Through the control thread, so that the caller (often the output queue) never waits on the
// PipeWire loop, which may itself be waiting to close the output's gate.
void PipeWireCaptureStream::requestCompleteFrame() {
  control_.async([screen = screen_] { screen->requestCompleteFrame(); });
}

}  // namespace

std::variant<std::shared_ptr<PipeWireScreen>, CaptureError> PipeWireScreen::connect(
    int remoteFd, std::uint32_t nodeId, int maxFramesPerSecond) {
  auto screen = std::make_shared<Screen>();
  if (auto error = screen->open(remoteFd, nodeId, maxFramesPerSecond)) return std::move(*error);
  return std::shared_ptr<PipeWireScreen>(std::move(screen));
}

}  // namespace otter::platform
