// A PipeWire video source for the Wayland end-to-end tests: what a desktop's screen-cast stream
// looks like to its reader. It drives its own node at a fixed rate, offers one BGRx size with a
// variable frame rate (as compositors do), fills shared-memory buffers with a plain colour and
// a small square that moves, and can change its size mid-stream the way a compositor does when
// the cast window is resized: it offers the new size alone, and the reader gets a new format.
//
//   pipewire_video_source --name NODE_NAME --size WxH [--fps N] [--colour RRGGBB]
//                         [--resize-after SECONDS WxH] [--cursor-script FILE]
//
// Runs until SIGTERM or SIGINT; prints "size WxH" each time a format is agreed.
//
// With --cursor-script the stream also carries the pointer as metadata, as GNOME's and KDE's do
// in the portal's cursor mode 4: it offers SPA_META_Cursor with room for a 64 x 64 bitmap, and
// every buffer carries it when the reader accepted it. FILE holds one step a line; blank lines
// and text from '#' on are ignored:
//
//   at SECONDS move X Y          the pointer's hot spot is at stream pixel X, Y (integers, may
//                                lie outside the picture); shows the cursor if it was hidden
//   at SECONDS glide X Y LENGTH  moves in a straight line from where it is to X, Y in LENGTH
//                                seconds, a move every 1/60 s, each as a move above
//   at SECONDS shape NAME        the cursor NAME of the cursor theme ($XCURSOR_THEME, else
//                                "default", at $XCURSOR_SIZE, else 24), loaded through
//                                XcursorLibraryLoadImage: its bitmap, size and hot spot
//   at SECONDS hide              no cursor on the stream (the pointer is on another monitor, or
//                                hidden while typing) until the next move, glide or show
//   at SECONDS show              the cursor back where it was
//   at SECONDS still             the picture stops changing: no more picture buffers, as a
//                                compositor sends none without damage (cursor-only ones go on)
//   at SECONDS animate           picture buffers again, at --fps
//
// SECONDS count from the first time the stream starts streaming (a reader is linked). Steps
// run in the order of their times, those with equal times in the order of the file. A move,
// glide or hide ends a glide under way. Every shape is loaded when the file is read: an
// unknown name, a malformed line or a cursor larger than 64 x 64 ends the program with status
// 2 before it makes a stream. Before the first move the cursor is hidden; its shape is
// "left_ptr" until a shape step says otherwise.
//
// What the reader gets, as mutter's screen cast sends it:
// - spa_meta_cursor.id 1 while the cursor is shown; id 0 while hidden, with every other field
//   0 (mutter also sends id 0 when the pointer leaves a monitor; here a move outside the
//   picture keeps id 1 and the position outside, as a window's stream may).
// - position is where the pointer's hot spot is, in stream pixels; the bitmap's top-left
//   corner goes at position - hotspot.
// - hotspot and the bitmap come only in the first buffer that carries a cursor after a shape
//   change (and in the first one of all): bitmap_offset is sizeof(spa_meta_cursor), and the
//   spa_meta_bitmap there has format SPA_VIDEO_FORMAT_RGBA (bytes R, G, B, A, alpha
//   premultiplied as Xcursor keeps it), size, stride width * 4 and offset
//   sizeof(spa_meta_bitmap). Every other buffer has bitmap_offset 0 and hotspot 0, 0: the
//   shape is unchanged, and the reader keeps the hot spot it had. A shape changed while the
//   cursor is hidden goes out when it is shown. A new format does not resend it. A reader that
//   gave the metadata less room than the bitmap needs gets positions only.
// - A move (or show, hide, shape) between pictures goes out at once in a buffer of its own:
//   chunk size 0 with SPA_CHUNK_FLAG_CORRUPTED (no picture), header pts and seq as for a
//   picture, and the cursor. Picture buffers keep their own rate and carry the cursor too.
//   Without a reader that accepted the metadata no such buffers are sent. A buffer waits for the
//   reader to have taken the one before (PipeWire would replace it, and a bitmap with it), so a
//   slow reader gets fewer buffers, never a shape change lost.
//
// Printed for each step when it is applied, with its stream time in seconds (6 decimals):
//   cursor T move X Y | cursor T glide X Y LENGTH | cursor T hide | cursor T show |
//   cursor T still | cursor T animate |
//   cursor T shape NAME WxH hotspot X Y bitmap HASH   (HASH: FNV-1a, 32 bits, 8 hex digits,
//                                                      of the RGBA bytes, rows without padding)
// and, each time the stream starts streaming, "streaming MONOTONIC cursor-meta yes|no"
// (CLOCK_MONOTONIC in seconds, the clock of the buffers' pts; the first is stream time 0).
// Steps and buffers are made on one thread: a buffer whose pts, less that time 0, is at or
// after a step's printed time shows that step, one before it does not.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Last: Xlib's headers define macros (None, Status, ...) that would rename names in headers
// included after them.
#include <X11/Xcursor/Xcursor.h>

namespace {

struct Size {
  int width = 0;
  int height = 0;
};

bool parseSize(const char* text, Size& size) {
  return text && std::sscanf(text, "%dx%d", &size.width, &size.height) == 2 && size.width > 0 &&
         size.height > 0 && size.width <= 8192 && size.height <= 8192;
}

// The largest cursor bitmap the metadata has room for, as OBS asks for.
constexpr int kCursorSide = 64;
constexpr std::uint32_t kCursorMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kCursorSide * kCursorSide * 4;
constexpr double kGlideStep = 1.0 / 60;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

timespec toTimespec(double seconds) {
  seconds = std::max(seconds, 1e-9);  // 0 would disarm the timer
  const double whole = std::floor(seconds);
  return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

struct CursorImage {
  std::string name;
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<std::uint8_t> rgba;  // rows of width * 4 bytes
  std::uint32_t hash = 0;
};

std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
  return hash;
}

struct DestroyImage {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};

// The theme's cursor as a desktop without an X server finds it.
std::optional<CursorImage> loadCursor(const std::string& name, std::string& problem) {
  const char* theme = std::getenv("XCURSOR_THEME");
  const char* sizeText = std::getenv("XCURSOR_SIZE");
  const int size = sizeText && std::atoi(sizeText) > 0 ? std::atoi(sizeText) : 24;
  const std::unique_ptr<XcursorImage, DestroyImage> image(
      XcursorLibraryLoadImage(name.c_str(), theme && *theme ? theme : "default", size));
  if (!image) {
    problem = "no cursor \"" + name + "\" in the cursor theme";
    return std::nullopt;
  }
  const int width = static_cast<int>(image->width), height = static_cast<int>(image->height);
  if (width < 1 || height < 1 || width > kCursorSide || height > kCursorSide) {
    problem = "cursor \"" + name + "\" is " + std::to_string(width) + "x" + std::to_string(height) +
              ", larger than the metadata holds";
    return std::nullopt;
  }
  CursorImage cursor{
      name, width, height, static_cast<int>(image->xhot), static_cast<int>(image->yhot), {}, 0};
  cursor.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int i = 0; i < width * height; ++i) {
    const XcursorPixel pixel = image->pixels[i];  // premultiplied ARGB in a 32-bit word
    cursor.rgba.insert(
        cursor.rgba.end(),
        {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
         static_cast<std::uint8_t>(pixel), static_cast<std::uint8_t>(pixel >> 24)});
  }
  cursor.hash = fnv1a(cursor.rgba);
  return cursor;
}

enum class StepKind { Move, Glide, Shape, Hide, Show, Still, Animate };

struct Step {
  double at = 0;
  StepKind kind = StepKind::Move;
  int x = 0;
  int y = 0;
  double length = 0;  // a glide's
  int shape = 0;      // index into Pointer::images
};

struct Glide {
  double start = 0;  // stream time
  double length = 0;
  int fromX = 0, fromY = 0, toX = 0, toY = 0;
};

// The pointer as the script has set it, and what the reader has yet to get.
struct Pointer {
  std::vector<CursorImage> images;  // [0] is left_ptr
  std::vector<Step> steps;          // by time
  std::size_t next = 0;             // the first step not applied
  bool shown = false;
  int x = 0;
  int y = 0;
  int shape = 0;
  bool bitmapPending = true;  // the shape has not gone out yet
  bool dirty = false;         // changed since the last buffer
  std::optional<Glide> glide;
  spa_source* stepTimer = nullptr;
  spa_source* glideTimer = nullptr;
  std::optional<double> zero;  // CLOCK_MONOTONIC of stream time 0
};

bool parseInt(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parseSeconds(std::string_view text, double& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
         value >= 0;
}

int shapeIndex(Pointer& cursor, const std::string& name, std::string& problem) {
  for (std::size_t i = 0; i < cursor.images.size(); ++i) {
    if (cursor.images[i].name == name) return static_cast<int>(i);
  }
  auto image = loadCursor(name, problem);
  if (!image) return -1;
  cursor.images.push_back(std::move(*image));
  return static_cast<int>(cursor.images.size() - 1);
}

// The script, or a message that names the line at fault.
std::optional<Pointer> readScript(const char* path, std::string& problem) {
  std::ifstream file(path);
  if (!file) {
    problem = std::string(path) + ": cannot read it";
    return std::nullopt;
  }
  Pointer cursor;
  if (shapeIndex(cursor, "left_ptr", problem) != 0) return std::nullopt;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const auto fail = [&](const std::string& why) {
      problem = std::string(path) + ":" + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    Step step;
    if (w.size() < 3 || w[0] != "at" || !parseSeconds(w[1], step.at)) {
      return fail("expected \"at SECONDS STEP\"");
    }
    const std::string& kind = w[2];
    const std::size_t arguments = w.size() - 3;
    if (kind == "move" && arguments == 2 && parseInt(w[3], step.x) && parseInt(w[4], step.y)) {
      step.kind = StepKind::Move;
    } else if (kind == "glide" && arguments == 3 && parseInt(w[3], step.x) &&
               parseInt(w[4], step.y) && parseSeconds(w[5], step.length)) {
      step.kind = StepKind::Glide;
    } else if (kind == "shape" && arguments == 1) {
      step.kind = StepKind::Shape;
      step.shape = shapeIndex(cursor, w[3], problem);
      if (step.shape < 0) return fail(problem);
    } else if (arguments == 0 &&
               (kind == "hide" || kind == "show" || kind == "still" || kind == "animate")) {
      step.kind = kind == "hide"    ? StepKind::Hide
                  : kind == "show"  ? StepKind::Show
                  : kind == "still" ? StepKind::Still
                                    : StepKind::Animate;
    } else {
      return fail("unknown step \"" + line + "\"");
    }
    cursor.steps.push_back(step);
  }
  std::stable_sort(cursor.steps.begin(), cursor.steps.end(),
                   [](const Step& a, const Step& b) { return a.at < b.at; });
  return cursor;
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
  bool streaming = false;
  bool still = false;       // no picture buffers
  bool pictureDue = false;  // the tick asked for a picture
  int cursorBuffers = 0;    // buffers with room for the cursor
  std::optional<Pointer> cursor;
  // A buffer queued before the reader took the one before replaces it: with a cursor script
  // (whose bitmaps go out once) a new graph cycle waits for the last to complete.
  bool cyclePending = false;
  double cycleStarted = 0;
};

// A graph cycle that sends what is due. One that never completes (a reader that went away)
// holds the next back for half a second at most.
void requestCycle(Source& source) {
  if (source.cursor) {
    const double now = monotonicSeconds();
    if (source.cyclePending && now - source.cycleStarted < 0.5) return;
    source.cyclePending = true;
    source.cycleStarted = now;
  }
  pw_stream_trigger_process(source.stream);
}

void onTriggerDone(void* data) {
  auto& source = *static_cast<Source*>(data);
  source.cyclePending = false;
  if (!source.cursor || !source.streaming) return;
  if (source.pictureDue || (source.cursor->dirty && source.cursorBuffers > 0)) {
    requestCycle(source);
  }
}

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
  const spa_pod* params[3];
  std::uint32_t count = 0;
  params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * source.agreed.height), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
      SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
  if (source.cursor) {
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(kCursorMetaSize))));
  }
  pw_stream_update_params(source.stream, params, count);
}

void onAddBuffer(void* data, pw_buffer* buffer) {
  if (spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor)) {
    ++static_cast<Source*>(data)->cursorBuffers;
  }
}

void onRemoveBuffer(void* data, pw_buffer* buffer) {
  if (spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor)) {
    --static_cast<Source*>(data)->cursorBuffers;
  }
}

void armStepTimer(Source& source);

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
  source.streaming = state == PW_STREAM_STATE_STREAMING;
  source.cyclePending = false;
  pw_loop_update_timer(pw_main_loop_get_loop(source.loop), source.tick,
                       source.streaming ? &interval : &none, source.streaming ? &interval : &none,
                       false);
  if (source.streaming && source.cursor) {
    const double now = monotonicSeconds();
    std::printf("streaming %.6f cursor-meta %s\n", now, source.cursorBuffers > 0 ? "yes" : "no");
    std::fflush(stdout);
    if (!source.cursor->zero) {
      source.cursor->zero = now;
      armStepTimer(source);
    }
  }
}

// The cursor as it stands into the buffer's metadata; true when the bitmap went with it.
bool writeCursor(const Pointer& cursor, spa_buffer* buffer) {
  spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
  if (!meta || meta->size < sizeof(spa_meta_cursor)) return false;
  auto* out = static_cast<spa_meta_cursor*>(meta->data);
  *out = spa_meta_cursor{};
  if (!cursor.shown) return false;
  out->id = 1;
  out->position = {cursor.x, cursor.y};
  if (!cursor.bitmapPending) return false;
  const CursorImage& image = cursor.images[static_cast<std::size_t>(cursor.shape)];
  if (meta->size < sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + image.rgba.size()) {
    return false;  // a reader that gave less room than offered gets positions only
  }
  out->hotspot = {image.hotX, image.hotY};
  out->bitmap_offset = sizeof(spa_meta_cursor);
  auto* bitmap = SPA_PTROFF(out, out->bitmap_offset, spa_meta_bitmap);
  bitmap->format = SPA_VIDEO_FORMAT_RGBA;
  bitmap->size = {static_cast<std::uint32_t>(image.width),
                  static_cast<std::uint32_t>(image.height)};
  bitmap->stride = image.width * 4;
  bitmap->offset = sizeof(spa_meta_bitmap);
  std::memcpy(SPA_PTROFF(bitmap, bitmap->offset, void), image.rgba.data(), image.rgba.size());
  return true;
}

// One picture: the colour, and a 32 x 32 square of its inverse that moves a step each picture.
// With a cursor script, a buffer between pictures carries the cursor alone.
void onProcess(void* data) {
  auto& source = *static_cast<Source*>(data);
  const bool picture = !source.cursor || source.pictureDue;
  if (!picture && !source.cursor->dirty) return;
  pw_buffer* buffer = pw_stream_dequeue_buffer(source.stream);
  if (!buffer) return;  // what was due goes out with the next buffer
  source.pictureDue = false;
  spa_data& plane = buffer->buffer->datas[0];
  const int width = source.agreed.width, height = source.agreed.height;
  const std::int64_t stride = std::int64_t{width} * 4;
  if (!picture) {
    plane.chunk->offset = 0;
    plane.chunk->size = 0;
    plane.chunk->stride = static_cast<std::int32_t>(stride);
    plane.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
  } else if (!plane.data || plane.maxsize < stride * height || width < 1) {
    plane.chunk->size = 0;
    if (!source.cursor) {
      pw_stream_queue_buffer(source.stream, buffer);
      return;
    }
  } else {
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
  }
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    header->pts = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    header->flags = 0;
    header->seq = source.sequence;
    header->dts_offset = 0;
  }
  if (source.cursor) {
    const bool bitmapSent = writeCursor(*source.cursor, buffer->buffer);
    if (bitmapSent) source.cursor->bitmapPending = false;
    source.cursor->dirty = false;
  }
  ++source.sequence;
  pw_stream_queue_buffer(source.stream, buffer);
}

void cursorChanged(Source& source) {
  source.cursor->dirty = true;
}

// A change of the cursor goes out now, between pictures, when the reader takes the metadata.
// Once the steps of the moment are all applied: a buffer never shows half of them.
void sendCursor(Source& source) {
  if (source.cursor->dirty && source.streaming && source.cursorBuffers > 0) {
    requestCycle(source);
  }
}

void moveTo(Source& source, double t, int x, int y) {
  Pointer& cursor = *source.cursor;
  cursor.shown = true;
  cursor.x = x;
  cursor.y = y;
  std::printf("cursor %.6f move %d %d\n", t, x, y);
  cursorChanged(source);
}

void stopGlide(Source& source) {
  Pointer& cursor = *source.cursor;
  if (!cursor.glide) return;
  cursor.glide.reset();
  timespec none{0, 0};
  pw_loop_update_timer(pw_main_loop_get_loop(source.loop), cursor.glideTimer, &none, &none, false);
}

void onGlideTick(void* data, std::uint64_t) {
  auto& source = *static_cast<Source*>(data);
  Pointer& cursor = *source.cursor;
  if (!cursor.glide) return;
  const Glide glide = *cursor.glide;
  const double t = monotonicSeconds() - *cursor.zero;
  const double done =
      glide.length > 0 ? std::clamp((t - glide.start) / glide.length, 0.0, 1.0) : 1.0;
  const int x = static_cast<int>(std::lround(glide.fromX + (glide.toX - glide.fromX) * done));
  const int y = static_cast<int>(std::lround(glide.fromY + (glide.toY - glide.fromY) * done));
  if (done >= 1) stopGlide(source);
  if (x != cursor.x || y != cursor.y || !cursor.shown) moveTo(source, t, x, y);
  std::fflush(stdout);
  sendCursor(source);
}

void apply(Source& source, const Step& step, double t) {
  Pointer& cursor = *source.cursor;
  switch (step.kind) {
    case StepKind::Move:
      stopGlide(source);
      moveTo(source, t, step.x, step.y);
      break;
    case StepKind::Glide: {
      stopGlide(source);
      std::printf("cursor %.6f glide %d %d %g\n", t, step.x, step.y, step.length);
      cursor.glide = Glide{t, step.length, cursor.x, cursor.y, step.x, step.y};
      timespec interval = toTimespec(kGlideStep);
      pw_loop_update_timer(pw_main_loop_get_loop(source.loop), cursor.glideTimer, &interval,
                           &interval, false);
      break;
    }
    case StepKind::Shape: {
      const CursorImage& image = cursor.images[static_cast<std::size_t>(step.shape)];
      std::printf("cursor %.6f shape %s %dx%d hotspot %d %d bitmap %08x\n", t, image.name.c_str(),
                  image.width, image.height, image.hotX, image.hotY, image.hash);
      if (step.shape != cursor.shape) {
        cursor.shape = step.shape;
        cursor.bitmapPending = true;
        if (cursor.shown) cursorChanged(source);
      }
      break;
    }
    case StepKind::Hide:
      stopGlide(source);
      std::printf("cursor %.6f hide\n", t);
      if (cursor.shown) {
        cursor.shown = false;
        cursorChanged(source);
      }
      break;
    case StepKind::Show:
      std::printf("cursor %.6f show\n", t);
      if (!cursor.shown) {
        cursor.shown = true;
        cursorChanged(source);
      }
      break;
    case StepKind::Still:
      std::printf("cursor %.6f still\n", t);
      source.still = true;
      source.pictureDue = false;
      break;
    case StepKind::Animate:
      std::printf("cursor %.6f animate\n", t);
      source.still = false;
      break;
  }
}

// The timer for the next step, at its time on the monotonic clock.
void armStepTimer(Source& source) {
  Pointer& cursor = *source.cursor;
  timespec none{0, 0};
  if (cursor.next >= cursor.steps.size()) {
    pw_loop_update_timer(pw_main_loop_get_loop(source.loop), cursor.stepTimer, &none, &none, false);
    return;
  }
  timespec at = toTimespec(*cursor.zero + cursor.steps[cursor.next].at);
  pw_loop_update_timer(pw_main_loop_get_loop(source.loop), cursor.stepTimer, &at, &none, true);
}

void onStepTimer(void* data, std::uint64_t) {
  auto& source = *static_cast<Source*>(data);
  Pointer& cursor = *source.cursor;
  const double t = monotonicSeconds() - *cursor.zero;
  while (cursor.next < cursor.steps.size() && cursor.steps[cursor.next].at <= t) {
    apply(source, cursor.steps[cursor.next++], t);
  }
  std::fflush(stdout);
  sendCursor(source);
  armStepTimer(source);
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
               "[--colour RRGGBB] [--resize-after SECONDS WxH] [--cursor-script FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Source source;
  std::string name;
  double resizeAfter = -1;
  const char* cursorScript = nullptr;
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
    } else if (arg == "--cursor-script" && value) {
      cursorScript = argv[++i];
    } else {
      return usage();
    }
  }
  if (name.empty() || source.offered.width < 1 || source.fps < 1 || source.fps > 240) {
    return usage();
  }
  if (cursorScript) {
    std::string problem;
    source.cursor = readScript(cursorScript, problem);
    if (!source.cursor) {
      std::fprintf(stderr, "pipewire_video_source: %s\n", problem.c_str());
      return 2;
    }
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
        auto& s = *static_cast<Source*>(data);
        if (s.still) return;
        s.pictureDue = true;
        requestCycle(s);
      },
      &source);
  if (source.cursor) {
    source.cursor->stepTimer = pw_loop_add_timer(loop, onStepTimer, &source);
    source.cursor->glideTimer = pw_loop_add_timer(loop, onGlideTick, &source);
  }

  source.stream = pw_stream_new_simple(
      loop, name.c_str(),
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, name.c_str(),
                        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source", nullptr),
      [] {
        static pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.add_buffer = onAddBuffer;
        events.remove_buffer = onRemoveBuffer;
        events.process = onProcess;
        events.trigger_done = onTriggerDone;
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
