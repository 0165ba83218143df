// Reads a PipeWire video stream as a screen recorder does, accepting cursor metadata, and prints
// what each buffer carries: whether it holds a picture, and the cursor's id, position, hot spot
// and bitmap. For checking a producer's cursor metadata by hand or from a test.
//
//   pipewire_cursor_probe --target NODE [--seconds N] [--no-cursor-meta]
//
// NODE is a node id or a node.name. --no-cursor-meta: the cursor metadata is not asked for.
// Reads for N seconds (default 5) or until SIGINT/SIGTERM, then prints a summary. Lines:
//
//   format WxH FORMAT
//   buffer T pts P seq S picture 0|1 cursor absent      (no cursor metadata in the buffer)
//   buffer T pts P seq S picture 0|1 cursor 0           (no cursor on the stream)
//   buffer T pts P seq S picture 0|1 cursor ID at X Y hotspot HX HY bitmap none|empty|invalid|
//                                                       WxH FORMAT HASH
//   summary buffers N pictures N cursor-only N bitmaps N
//
// T and P are CLOCK_MONOTONIC seconds: when the buffer arrived, and its header's pts; S is the
// header's seq (P and S are - when the buffer has no header). "none": the shape is unchanged;
// "empty": a bitmap without pixels (an invisible cursor); HASH is FNV-1a (32 bits, 8 hex digits) of
// the bitmap's rows without padding, as pipewire_video_source prints it. Exit status 1 when no
// buffer came or the stream failed.
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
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

constexpr int kCursorSide = 64;
constexpr int kCursorMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kCursorSide * kCursorSide * 4;

struct Probe {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  bool cursorMeta = true;
  bool running = true;  // not yet being taken down
  bool failed = false;
  long buffers = 0, pictures = 0, cursorOnly = 0, bitmaps = 0;
};

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const char* formatName(std::uint32_t format) {
  const char* name = spa_debug_type_find_short_name(spa_type_video_format, format);
  return name ? name : "unknown";
}

bool hasPicture(const spa_buffer& buffer) {
  if (buffer.n_datas < 1 || !buffer.datas[0].data || !buffer.datas[0].chunk) return false;
  const spa_chunk& chunk = *buffer.datas[0].chunk;
  if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
  return !header || !(header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
}

// The bitmap after a cursor, checked against the room the metadata has.
std::string describeBitmap(const spa_meta& meta, const spa_meta_cursor& cursor, Probe& probe) {
  if (cursor.bitmap_offset == 0) return "none";
  const std::uint64_t room = meta.size;
  if (cursor.bitmap_offset < sizeof(spa_meta_cursor) ||
      cursor.bitmap_offset + sizeof(spa_meta_bitmap) > room) {
    return "invalid";
  }
  const auto& bitmap = *SPA_PTROFF(&cursor, cursor.bitmap_offset, const spa_meta_bitmap);
  if (bitmap.format == 0 || bitmap.offset == 0 || bitmap.size.width == 0 ||
      bitmap.size.height == 0) {
    ++probe.bitmaps;
    return "empty";
  }
  const std::uint64_t rowBytes = std::uint64_t{bitmap.size.width} * 4;
  const std::uint64_t first = std::uint64_t{cursor.bitmap_offset} + bitmap.offset;
  if (bitmap.offset < sizeof(spa_meta_bitmap) || bitmap.stride < 0 ||
      static_cast<std::uint64_t>(bitmap.stride) < rowBytes ||
      first + std::uint64_t(bitmap.stride) * (bitmap.size.height - 1) + rowBytes > room) {
    return "invalid";
  }
  ++probe.bitmaps;
  std::uint32_t hash = 2166136261u;
  const auto* pixels = SPA_PTROFF(&bitmap, bitmap.offset, const std::uint8_t);
  for (std::uint32_t y = 0; y < bitmap.size.height; ++y) {
    const std::uint8_t* row = pixels + std::uint64_t(bitmap.stride) * y;
    for (std::uint64_t i = 0; i < rowBytes; ++i) hash = (hash ^ row[i]) * 16777619u;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%ux%u %s %08x", bitmap.size.width, bitmap.size.height,
                formatName(bitmap.format), hash);
  return text;
}

void onProcess(void* data) {
  auto& probe = *static_cast<Probe*>(data);
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(probe.stream)) {
    const spa_buffer& b = *buffer->buffer;
    const bool picture = hasPicture(b);
    ++probe.buffers;
    if (picture) {
      ++probe.pictures;
    } else {
      ++probe.cursorOnly;
    }
    std::string pts = "- seq -";
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(&b, SPA_META_Header, sizeof(spa_meta_header)))) {
      pts = std::to_string(static_cast<double>(header->pts) / 1e9) + " seq " +
            std::to_string(header->seq);
    }
    std::string cursorText = "absent";
    const spa_meta* meta = spa_buffer_find_meta(&b, SPA_META_Cursor);
    if (meta && meta->size >= sizeof(spa_meta_cursor)) {
      const auto& cursor = *static_cast<const spa_meta_cursor*>(meta->data);
      if (cursor.id == 0) {
        cursorText = "0";
      } else {
        cursorText = std::to_string(cursor.id) + " at " + std::to_string(cursor.position.x) + " " +
                     std::to_string(cursor.position.y) + " hotspot " +
                     std::to_string(cursor.hotspot.x) + " " + std::to_string(cursor.hotspot.y) +
                     " bitmap " + describeBitmap(*meta, cursor, probe);
      }
    }
    std::printf("buffer %.6f pts %s picture %d cursor %s\n", monotonicSeconds(), pts.c_str(),
                picture ? 1 : 0, cursorText.c_str());
    pw_stream_queue_buffer(probe.stream, buffer);
  }
  std::fflush(stdout);
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto& probe = *static_cast<Probe*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  std::printf("format %ux%u %s\n", info.size.width, info.size.height, formatName(info.format));
  std::fflush(stdout);
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[3];
  std::uint32_t count = 0;
  params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
      SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
  if (probe.cursorMeta) {
    // As OBS asks: room for 64 x 64, less or more if the producer offers it.
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(
            kCursorMetaSize,
            static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 4),
            static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
                             1024 * 1024 * 4))));
  }
  pw_stream_update_params(probe.stream, params, count);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& probe = *static_cast<Probe*>(data);
  if (!probe.running) return;
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    std::fprintf(stderr, "pipewire_cursor_probe: %s\n",
                 error ? error : "the stream was disconnected");
    probe.failed = true;
    pw_main_loop_quit(probe.loop);
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: pipewire_cursor_probe --target NODE [--seconds N] [--no-cursor-meta]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Probe probe;
  std::string target;
  double seconds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--target" && i + 1 < argc) {
      target = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--no-cursor-meta") {
      probe.cursorMeta = false;
    } else {
      return usage();
    }
  }
  if (target.empty() || !(seconds > 0)) return usage();
  char* end = nullptr;
  const unsigned long id = std::strtoul(target.c_str(), &end, 10);
  const bool byId = end && *end == '\0';

  pw_init(&argc, &argv);
  probe.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(probe.loop);
  auto quit = [](void* data, int) { pw_main_loop_quit(static_cast<Probe*>(data)->loop); };
  pw_loop_add_signal(loop, SIGINT, quit, &probe);
  pw_loop_add_signal(loop, SIGTERM, quit, &probe);
  spa_source* timer = pw_loop_add_timer(
      loop, [](void* data, std::uint64_t) { pw_main_loop_quit(static_cast<Probe*>(data)->loop); },
      &probe);
  timespec after{static_cast<time_t>(seconds),
                 static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  timespec once{0, 0};
  pw_loop_update_timer(loop, timer, &after, &once, false);

  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                           "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  if (!byId) pw_properties_set(props, PW_KEY_TARGET_OBJECT, target.c_str());
  static pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = onStateChanged;
  events.param_changed = onParamChanged;
  events.process = onProcess;
  probe.stream = pw_stream_new_simple(loop, "pipewire_cursor_probe", props, &events, &probe);
  if (!probe.stream) {
    std::fprintf(stderr, "pipewire_cursor_probe: cannot make a stream\n");
    return 1;
  }
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle defaultSize{1280, 720}, smallest{1, 1}, largest{16384, 16384};
  spa_fraction variable{0, 1}, slowest{0, 1}, fastest{1000, 1};
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&variable, &slowest, &fastest),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&fastest, &slowest, &fastest)))};
  if (pw_stream_connect(
          probe.stream, PW_DIRECTION_INPUT, byId ? static_cast<std::uint32_t>(id) : PW_ID_ANY,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
          params, 1) < 0) {
    std::fprintf(stderr, "pipewire_cursor_probe: cannot connect the stream\n");
    return 1;
  }
  pw_main_loop_run(probe.loop);
  probe.running = false;
  std::printf("summary buffers %ld pictures %ld cursor-only %ld bitmaps %ld\n", probe.buffers,
              probe.pictures, probe.cursorOnly, probe.bitmaps);
  pw_stream_destroy(probe.stream);
  pw_main_loop_destroy(probe.loop);
  pw_deinit();
  return probe.failed || probe.buffers == 0 ? 1 : 0;
}
