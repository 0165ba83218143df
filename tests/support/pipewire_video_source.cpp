// A PipeWire video source for the Wayland end-to-end tests: what a desktop's screen-cast stream
// looks like to its reader. It drives its own node at a fixed rate, offers one BGRx size with a
// variable frame rate (as compositors do), fills shared-memory buffers with a plain colour and
// a small square that moves, and can change its size mid-stream the way a compositor does when
// the cast window is resized: it offers the new size alone, and the reader gets a new format.
//
//   pipewire_video_source --name NODE_NAME --size WxH [--fps N] [--colour RRGGBB]
//                         [--resize-after SECONDS WxH]
//
// Runs until SIGTERM or SIGINT; prints "size WxH" each time a format is agreed.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Size {
  int width = 0;
  int height = 0;
};

bool parseSize(const char* text, Size& size) {
  return text && std::sscanf(text, "%dx%d", &size.width, &size.height) == 2 && size.width > 0 &&
         size.height > 0 && size.width <= 8192 && size.height <= 8192;
}

struct Source {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* tick = nullptr;
  spa_source* resizeTimer = nullptr;
  Size offered;   // the size offered now
  Size agreed;    // the size of the agreed format
  Size resizeTo;  // the size offered after the resize, if any
  std::uint32_t colour = 0x3060c0;
  int fps = 30;
  std::uint64_t sequence = 0;
};

// The one format offered: BGRx of `size`, any rate up to fps.
const spa_pod* formatParam(spa_pod_builder& builder, Size size, int fps) {
  spa_rectangle rect{static_cast<std::uint32_t>(size.width),
                     static_cast<std::uint32_t>(size.height)};
  spa_fraction variable{0, 1}, fastest{static_cast<std::uint32_t>(fps), 1}, slowest{1, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&rect), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&fastest, &slowest, &fastest)));
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto& source = *static_cast<Source*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  source.agreed = {static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
  std::printf("size %dx%d\n", source.agreed.width, source.agreed.height);
  std::fflush(stdout);

  const int stride = source.agreed.width * 4;
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * source.agreed.height), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
      SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
  pw_stream_update_params(source.stream, params, 2);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& source = *static_cast<Source*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "pipewire_video_source: %s\n", error ? error : "stream error");
    pw_main_loop_quit(source.loop);
    return;
  }
  // Pictures go out only while someone reads them, as a compositor's do.
  timespec interval{0, 1'000'000'000L / source.fps};
  timespec none{0, 0};
  const bool streaming = state == PW_STREAM_STATE_STREAMING;
  pw_loop_update_timer(pw_main_loop_get_loop(source.loop), source.tick,
                       streaming ? &interval : &none, streaming ? &interval : &none, false);
}

// One picture: the colour, and a 32 x 32 square of its inverse that moves a step each picture.
void onProcess(void* data) {
  auto& source = *static_cast<Source*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(source.stream);
  if (!buffer) return;
  spa_data& plane = buffer->buffer->datas[0];
  const int width = source.agreed.width, height = source.agreed.height;
  const std::int64_t stride = std::int64_t{width} * 4;
  if (!plane.data || plane.maxsize < stride * height || width < 1) {
    plane.chunk->size = 0;
    pw_stream_queue_buffer(source.stream, buffer);
    return;
  }
  auto* rows = static_cast<std::uint8_t*>(plane.data);
  const std::uint32_t colour = source.colour, inverse = ~colour & 0xffffff;
  const int step = static_cast<int>(source.sequence % 64) * 4;
  const int boxX = step % std::max(1, width - 32), boxY = (step / 2) % std::max(1, height - 32);
  for (int y = 0; y < height; ++y) {
    auto* pixel = reinterpret_cast<std::uint32_t*>(rows + y * stride);
    for (int x = 0; x < width; ++x) {
      const bool box = x >= boxX && x < boxX + 32 && y >= boxY && y < boxY + 32;
      pixel[x] = (box ? inverse : colour);  // BGRx in memory: 0x00RRGGBB little-endian
    }
  }
  plane.chunk->offset = 0;
  plane.chunk->size = static_cast<std::uint32_t>(stride * height);
  plane.chunk->stride = static_cast<std::int32_t>(stride);
  plane.chunk->flags = 0;
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    header->pts = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    header->flags = 0;
    header->seq = source.sequence;
    header->dts_offset = 0;
  }
  ++source.sequence;
  pw_stream_queue_buffer(source.stream, buffer);
}

void offer(Source& source, Size size) {
  source.offered = size;
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {formatParam(builder, size, source.fps)};
  pw_stream_update_params(source.stream, params, 1);
}

int usage() {
  std::fprintf(stderr,
               "usage: pipewire_video_source --name NODE_NAME --size WxH [--fps N] "
               "[--colour RRGGBB] [--resize-after SECONDS WxH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Source source;
  std::string name;
  double resizeAfter = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--name" && value) {
      name = argv[++i];
    } else if (arg == "--size" && parseSize(value, source.offered)) {
      ++i;
    } else if (arg == "--fps" && value) {
      source.fps = std::atoi(argv[++i]);
    } else if (arg == "--colour" && value) {
      source.colour = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 16)) & 0xffffff;
    } else if (arg == "--resize-after" && value &&
               parseSize(i + 2 < argc ? argv[i + 2] : nullptr, source.resizeTo)) {
      resizeAfter = std::atof(argv[i + 1]);
      i += 2;
    } else {
      return usage();
    }
  }
  if (name.empty() || source.offered.width < 1 || source.fps < 1 || source.fps > 240) {
    return usage();
  }

  pw_init(&argc, &argv);
  source.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(source.loop);
  auto quit = [](void* data, int) { pw_main_loop_quit(static_cast<Source*>(data)->loop); };
  pw_loop_add_signal(loop, SIGINT, quit, &source);
  pw_loop_add_signal(loop, SIGTERM, quit, &source);
  source.tick = pw_loop_add_timer(
      loop,
      [](void* data, std::uint64_t) {
        pw_stream_trigger_process(static_cast<Source*>(data)->stream);
      },
      &source);

  source.stream = pw_stream_new_simple(
      loop, name.c_str(),
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, name.c_str(),
                        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source", nullptr),
      [] {
        static pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.process = onProcess;
        return &events;
      }(),
      &source);
  if (!source.stream) {
    std::fprintf(stderr, "pipewire_video_source: cannot make a stream\n");
    return 1;
  }
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {formatParam(builder, source.offered, source.fps)};
  if (pw_stream_connect(
          source.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
          1) < 0) {
    std::fprintf(stderr, "pipewire_video_source: cannot connect the stream\n");
    return 1;
  }
  if (resizeAfter >= 0) {
    source.resizeTimer = pw_loop_add_timer(
        loop,
        [](void* data, std::uint64_t) {
          auto& s = *static_cast<Source*>(data);
          offer(s, s.resizeTo);
        },
        &source);
    timespec after{static_cast<time_t>(resizeAfter),
                   static_cast<long>((resizeAfter - static_cast<time_t>(resizeAfter)) * 1e9)};
    if (after.tv_sec == 0 && after.tv_nsec == 0) after.tv_nsec = 1;
    timespec once{0, 0};
    pw_loop_update_timer(loop, source.resizeTimer, &after, &once, false);
  }
  pw_main_loop_run(source.loop);
  pw_stream_destroy(source.stream);
  pw_main_loop_destroy(source.loop);
  pw_deinit();
  return 0;
}
