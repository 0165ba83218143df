// Load for the screen-recording benchmark: a full-screen window whose picture changes at a fixed
// rate (60 per second unless told otherwise). Each picture is a page of text-like glyph rows
// scrolled a few rows further, a patch of fresh noise and the picture's number stamped twice as
// black and white squares (top left and bottom right), so that a recording can be checked for
// lost, repeated and torn pictures.
//
//   frame_painter [--fps N]      (N may have a fraction: 59.94)
//
// Prints "ready WIDTHxHEIGHT shm|plain" once the first picture is on screen, "count N T"
// (pictures drawn so far, monotonic seconds) on SIGUSR1, and again on SIGTERM or SIGINT before it
// exits. A picture counts once the X server has drawn it. When it falls behind it skips the missed
// ticks instead of drawing them in a burst, so the count is what was really shown.
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace {

// Stamp layout, shared with the benchmark script: kStampBits squares of kStampCell pixels.
constexpr int kStampCell = 32;
constexpr int kStampBits = 32;  // 24 bits of picture number, 8 bits of check
constexpr int kScrollRowsPerPicture = 3;

volatile std::sig_atomic_t gReport = 0;
volatile std::sig_atomic_t gStop = 0;

void onReport(int) {
  gReport = 1;
}
void onStop(int) {
  gStop = 1;
}

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// A System V shared-memory segment attached here, removed when this object goes or, once the X
// server holds it too, at once (it then lasts until both have detached, even if we are killed).
class SharedMemory {
 public:
  explicit SharedMemory(std::size_t size) {
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* address = shmat(id_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id_, IPC_RMID, nullptr);
      id_ = -1;
      return;
    }
    data_ = static_cast<std::uint8_t*>(address);
    size_ = size;
  }
  ~SharedMemory() {
    if (data_ != nullptr) shmdt(data_);
    if (!removed_ && id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void removeWhenDetached() { removed_ = shmctl(id_, IPC_RMID, nullptr) == 0; }
  bool valid() const { return data_ != nullptr; }
  int id() const { return id_; }
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  int id_ = -1;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool removed_ = false;
};

// xorshift64*: fast and good enough to defeat the encoder's prediction.
class Noise {
 public:
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

void putPixel(std::span<std::uint8_t> row, int x, std::uint32_t bgrx) {
  std::memcpy(row.data() + static_cast<std::size_t>(x) * 4, &bgrx, 4);
}

// A page twice the screen's height: light background with a slow gradient, rows of "words"
// made of random 7x12 glyph bit patterns in a few ink colours, and the odd highlighted line.
std::vector<std::uint8_t> makePage(int width, int height, Noise& noise) {
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> page(stride * height);
  for (int y = 0; y < height; ++y) {
    const auto shade = static_cast<std::uint32_t>(230 + (y * 20 / height));
    for (int x = 0; x < width; ++x) {
      const std::uint32_t blue = 200 + static_cast<std::uint32_t>(x * 55 / width);
      putPixel({page.data() + y * stride, stride}, x, (shade << 16) | (shade << 8) | blue);
    }
  }
  constexpr std::uint32_t kInks[] = {0x202020, 0x1f4fa0, 0xa0301f, 0x207020, 0x6a1fa0};
  constexpr int kLine = 20, kGlyphW = 9;
  for (int top = 4; top + kLine <= height; top += kLine) {
    if (noise.next() % 11 == 0) {  // a selected line
      for (int y = top - 2; y < top + kLine - 2; ++y)
        for (int x = 0; x < width; ++x) putPixel({page.data() + y * stride, stride}, x, 0xc8d8f0);
    }
    int x = 8 + static_cast<int>(noise.next() % 4) * 4 * kGlyphW;  // indentation
    const int end = width - 8 - static_cast<int>(noise.next() % (width / 3));
    while (x + kGlyphW < end) {
      const std::uint32_t ink = kInks[noise.next() % std::size(kInks)];
      const int letters = 2 + static_cast<int>(noise.next() % 9);
      for (int i = 0; i < letters && x + kGlyphW < end; ++i, x += kGlyphW) {
        const std::uint64_t bits = noise.next();
        for (int gy = 0; gy < 12; ++gy)
          for (int gx = 0; gx < 7; ++gx)
            if ((bits >> ((gy * 7 + gx) % 64)) & (gy % 3 == 0 ? 3 : 1))
              putPixel({page.data() + (top + 1 + gy) * stride, stride}, x + 1 + gx, ink);
      }
      x += kGlyphW;  // the space between words
    }
  }
  return page;
}

std::uint32_t stampWord(std::uint32_t number) {
  number &= 0xffffff;
  const std::uint32_t check = ((number * 0x9E3779B1u) >> 24) & 0xff;
  return (number << 8) | check;
}

void drawStamp(std::span<std::uint8_t> frame, std::size_t stride, int left, int top,
               std::uint32_t word) {
  for (int bit = 0; bit < kStampBits; ++bit) {
    const bool on = (word >> (kStampBits - 1 - bit)) & 1;
    const std::uint32_t colour = on ? 0xffffff : 0x000000;
    for (int y = top; y < top + kStampCell; ++y) {
      std::span<std::uint8_t> row = frame.subspan(y * stride, stride);
      for (int x = left + bit * kStampCell; x < left + (bit + 1) * kStampCell; ++x)
        putPixel(row, x, colour);
    }
  }
}

// Composes picture `number`: the page scrolled, a noise patch, the two stamps.
void compose(std::span<std::uint8_t> frame, std::span<const std::uint8_t> page, int width,
             int height, std::uint32_t number, Noise& noise) {
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const int pageRows = static_cast<int>(page.size() / stride);
  const int offset = static_cast<int>((static_cast<std::uint64_t>(number) * kScrollRowsPerPicture) %
                                      static_cast<std::uint64_t>(pageRows));
  for (int y = 0; y < height; ++y)
    std::memcpy(frame.data() + y * stride, page.data() + ((y + offset) % pageRows) * stride,
                stride);
  const int patchW = std::min(640, width / 3), patchH = std::min(360, height / 3);
  const int patchX = width - patchW - 64, patchY = height / 3;
  for (int y = patchY; y < patchY + patchH; ++y) {
    std::uint8_t* row = frame.data() + y * stride + static_cast<std::size_t>(patchX) * 4;
    for (int x = 0; x < patchW; x += 2) {
      const std::uint64_t value = noise.next() & 0x00ffffff00ffffffULL;
      std::memcpy(row + static_cast<std::size_t>(x) * 4, &value, 8);
    }
  }
  const std::uint32_t word = stampWord(number);
  drawStamp(frame, stride, 0, 0, word);
  drawStamp(frame, stride, width - kStampBits * kStampCell, height - kStampCell, word);
}

bool sync(xcb_connection_t* c) {
  xcb_get_input_focus_reply_t* reply =
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const bool ok = reply != nullptr;
  std::free(reply);
  return ok;
}

// "count N T": pictures drawn so far at T seconds of the monotonic clock.
void report(std::uint64_t count) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("count %llu %lld.%09ld\n", static_cast<unsigned long long>(count),
              static_cast<long long>(now.tv_sec), now.tv_nsec);
  std::fflush(stdout);
}

timespec addNanoseconds(timespec t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
  return t;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

int fail(std::string_view message) {
  std::fprintf(stderr, "frame_painter: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double fps = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--fps" && i + 1 < argc) {
      fps = std::strtod(argv[++i], nullptr);
    } else {
      return fail("usage: frame_painter [--fps N]");
    }
  }
  if (!(fps >= 1 && fps <= 1000)) return fail("--fps must be 1 to 1000");

  Connection connection(xcb_connect(nullptr, nullptr));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) return fail("cannot open the display");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  if (screen->root_depth != 24 || width < kStampBits * kStampCell || height < 4 * kStampCell)
    return fail("needs a 24-bit screen at least 1024x128");
  bool bgrx32 = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it))
    if (it.data->depth == 24 && it.data->bits_per_pixel == 32) bgrx32 = true;
  if (!bgrx32 || xcb_get_setup(c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return fail("needs 32-bit little-endian pixels");

  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {1};  // override-redirect: no window manager needed
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                    values);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_map_window(c, window);

  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t frameBytes = stride * height;
  SharedMemory shared(frameBytes);
  xcb_shm_seg_t segment = 0;
  bool useShm = false;
  if (shared.valid() && xcb_get_extension_data(c, &xcb_shm_id)->present) {
    segment = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(shared.id()), 0));
    useShm = error == nullptr;
    std::free(error);
    if (useShm) shared.removeWhenDetached();
  }
  std::vector<std::uint8_t> ownFrame(useShm ? 0 : frameBytes);
  const std::span<std::uint8_t> frame = useShm ? shared.bytes() : std::span(ownFrame);
  const std::size_t maxRequestBytes =
      static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
  const int rowsPerBand = std::max<int>(1, static_cast<int>(maxRequestBytes / stride));

  Noise noise;
  const std::vector<std::uint8_t> page = makePage(width, 2 * height, noise);

  struct sigaction action {};
  action.sa_handler = onReport;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = onStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const long period = std::lround(1e9 / fps);
  std::uint64_t drawn = 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!gStop) {
    compose(frame, page, width, height, static_cast<std::uint32_t>(drawn), noise);
    if (useShm) {
      xcb_shm_put_image(c, window, gc, width, height, 0, 0, width, height, 0, 0, 24,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
    } else {
      for (int y = 0; y < height; y += rowsPerBand) {
        const int rows = std::min(rowsPerBand, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, width, rows, 0, y, 0, 24,
                      static_cast<std::uint32_t>(stride * rows), frame.data() + y * stride);
      }
    }
    // The reply comes after the server has drawn the picture (and read the shared segment).
    if (!sync(c)) return fail("lost the display");
    ++drawn;
    if (drawn == 1) {
      std::printf("ready %dx%d %s\n", width, height, useShm ? "shm" : "plain");
      std::fflush(stdout);
    }
    if (gReport) {
      gReport = 0;
      report(drawn);
    }

    next = addNanoseconds(next, period);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    while (before(next, now)) next = addNanoseconds(next, period);  // skip missed ticks
    while (!gStop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      if (gReport) {
        gReport = 0;
        report(drawn);
      }
    }
  }
  if (useShm) xcb_shm_detach(c, segment);
  xcb_flush(c);
  report(drawn);
  return 0;
}
