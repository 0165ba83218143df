// A plain X window for end-to-end tests and the demo: one colour, or a picture. It names its
// process and class like an application window, can switch between two colours at a fixed
// period, and prints its id once it is on screen.
//
//   otter_test_window --geometry 400x300+100+100 --color ff0000 [--alternate 0000ff]
//                     [--period-ms 100] [--title T] [--class C] [--image PICTURE.ppm]
//                     [--icon RRGGBB]
//
// With --image the window takes the picture's size (binary PPM, 8-bit) and shows it. --icon
// gives the window a 32 x 32 opaque _NET_WM_ICON of that colour. SIGUSR1
// switches to the alternate colour (or back) at once, for tests that need a change at a known
// moment. SIGUSR2 closes the window and opens a new one in its place (the same process), which
// prints its own "ready" line.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t switchRequested = 0;
void requestSwitch(int) {
  switchRequested = 1;
}
volatile std::sig_atomic_t reopenRequested = 0;
void requestReopen(int) {
  reopenRequested = 1;
}

struct Args {
  int width = 400;
  int height = 300;
  int x = 100;
  int y = 100;
  std::uint32_t color = 0xff0000;
  std::optional<std::uint32_t> alternate;
  int periodMs = 100;
  std::string title = "otter test window";
  std::string windowClass = "OtterTestWindow";
  std::string image;
  std::optional<std::uint32_t> icon;
};

// A binary PPM (P6, maxval 255) as 32-bit BGRX rows, the layout of a 24-bit TrueColor screen.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;
};

std::optional<Picture> readPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Picture picture;
  if (!(in >> magic >> picture.width >> picture.height >> maxval) || magic != "P6" ||
      maxval != 255 || picture.width <= 0 || picture.height <= 0 || picture.width > 8192 ||
      picture.height > 8192) {
    return std::nullopt;
  }
  in.get();  // the single whitespace after the header
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(picture.width) * picture.height * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())))
    return std::nullopt;
  picture.bgrx.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  for (std::size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
    picture.bgrx[j] = rgb[i + 2];
    picture.bgrx[j + 1] = rgb[i + 1];
    picture.bgrx[j + 2] = rgb[i];
    picture.bgrx[j + 3] = 0;
  }
  return picture;
}

// Draws the picture in bands small enough for one request each.
void paint(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, std::uint8_t depth,
           const Picture& picture) {
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
  const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
  const int rowsPerBand = std::max<int>(1, static_cast<int>(maxBytes / rowBytes));
  for (int y = 0; y < picture.height; y += rowsPerBand) {
    const int rows = std::min(rowsPerBand, picture.height - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc,
                  static_cast<std::uint16_t>(picture.width), static_cast<std::uint16_t>(rows), 0,
                  static_cast<std::int16_t>(y), 0, depth,
                  static_cast<std::uint32_t>(rowBytes * rows),
                  picture.bgrx.data() + rowBytes * static_cast<std::size_t>(y));
  }
  xcb_flush(c);
}

bool parse(int argc, char** argv, Args& args) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--geometry") {
      if (std::sscanf(value, "%dx%d+%d+%d", &args.width, &args.height, &args.x, &args.y) != 4)
        return false;
    } else if (key == "--color") {
      args.color = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
    } else if (key == "--alternate") {
      args.alternate = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
    } else if (key == "--period-ms") {
      args.periodMs = std::max(0, std::atoi(value));  // 0: switch only on SIGUSR1
    } else if (key == "--title") {
      args.title = value;
    } else if (key == "--class") {
      args.windowClass = value;
    } else if (key == "--image") {
      args.image = value;
    } else if (key == "--icon") {
      args.icon = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
    } else {
      return false;
    }
  }
  return (argc % 2) == 1;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name),
                            nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
             const std::string& text) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, text.size(), text.data());
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s --geometry WxH+X+Y --color RRGGBB [--alternate RRGGBB] "
                 "[--period-ms N] [--title T] [--class C] [--image PICTURE.ppm] "
                 "[--icon RRGGBB]\n",
                 argv[0]);
    return 2;
  }
  std::optional<Picture> picture;
  if (!args.image.empty()) {
    picture = readPpm(args.image);
    if (!picture) {
      std::fprintf(stderr, "cannot read %s as a binary PPM\n", args.image.c_str());
      return 1;
    }
    args.width = picture->width;
    args.height = picture->height;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  bool alternate = false;
  const auto open = [&] {
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {alternate ? *args.alternate : args.color,
                                    XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(args.x), static_cast<std::int16_t>(args.y),
                      static_cast<std::uint16_t>(args.width),
                      static_cast<std::uint16_t>(args.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    setText(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, args.title);
    setText(c, window, atom(c, "_NET_WM_NAME"), utf8, args.title);
    const std::string classHint = args.windowClass + '\0' + args.windowClass + '\0';
    setText(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classHint);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    // Ask the window manager to keep the requested position.
    struct {
      std::uint32_t flags, pad[4], minW, minH, maxW, maxH, incW, incH, minAspect[2], maxAspect[2],
          baseW, baseH, gravity;
    } hints{};
    hints.flags = 1 | 2 | 4 | 8;  // user position and size, program position and size
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, sizeof(hints) / 4, &hints);
    if (args.icon) {
      // Width, height, then ARGB pixels, as _NET_WM_ICON lists an image.
      constexpr std::uint32_t kIconSide = 32;
      std::vector<std::uint32_t> icon(2 + kIconSide * kIconSide,
                                      0xff000000u | (*args.icon & 0xffffff));
      icon[0] = kIconSide;
      icon[1] = kIconSide;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_ICON"),
                          XCB_ATOM_CARDINAL, 32, static_cast<std::uint32_t>(icon.size()),
                          icon.data());
    }
    xcb_map_window(c, window);
    xcb_flush(c);
    return window;
  };
  xcb_window_t window = open();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, screen->root, 0, nullptr);

  struct sigaction action {};
  action.sa_handler = requestSwitch;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = requestReopen;
  sigaction(SIGUSR2, &action, nullptr);
  // Blocked except inside the wait, so a request made between two waits is never missed.
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGUSR2);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGUSR1);
  sigdelset(&waiting, SIGUSR2);

  bool announced = false;
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(args.periodMs);
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_EXPOSE) {
        if (picture) paint(c, window, gc, screen->root_depth, *picture);
        if (!announced) {
          std::printf("ready %u\n", window);
          std::fflush(stdout);
          announced = true;
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return 0;
    if (reopenRequested) {
      reopenRequested = 0;
      xcb_destroy_window(c, window);
      window = open();
      announced = false;
      continue;
    }
    if (switchRequested && args.alternate) {
      switchRequested = 0;
      alternate = !alternate;
      const std::uint32_t pixel = alternate ? *args.alternate : args.color;
      xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &pixel);
      xcb_clear_area(c, 0, window, 0, 0, 0, 0);
      xcb_flush(c);
      continue;
    }
    if (args.alternate && args.periodMs > 0 && std::chrono::steady_clock::now() >= next) {
      alternate = !alternate;
      const std::uint32_t pixel = alternate ? *args.alternate : args.color;
      xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &pixel);
      xcb_clear_area(c, 0, window, 0, 0, 0, 0);
      xcb_flush(c);
      next += std::chrono::milliseconds(args.periodMs);
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        next - std::chrono::steady_clock::now());
    const bool periodic = args.alternate && args.periodMs > 0;
    const long waitMs = std::max<long>(0, wait.count());
    const timespec timeout{waitMs / 1000, (waitMs % 1000) * 1'000'000};
    ppoll(&fd, 1, periodic ? &timeout : nullptr, &waiting);
  }
}
