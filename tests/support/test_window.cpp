// A plain X window of one colour for end-to-end tests: it names its process and class like an
// application window, can switch between two colours at a fixed period, and prints its id once
// it is on screen.
//
//   otter_test_window --geometry 400x300+100+100 --color ff0000 [--alternate 0000ff]
//                     [--period-ms 100] [--title T] [--class C]
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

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
};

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
      args.periodMs = std::max(1, std::atoi(value));
    } else if (key == "--title") {
      args.title = value;
    } else if (key == "--class") {
      args.windowClass = value;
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
                 "[--period-ms N] [--title T] [--class C]\n",
                 argv[0]);
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {args.color, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                    static_cast<std::int16_t>(args.x), static_cast<std::int16_t>(args.y),
                    static_cast<std::uint16_t>(args.width), static_cast<std::uint16_t>(args.height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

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
  xcb_map_window(c, window);
  xcb_flush(c);

  bool announced = false;
  bool alternate = false;
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(args.periodMs);
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_EXPOSE && !announced) {
        std::printf("ready %u\n", window);
        std::fflush(stdout);
        announced = true;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return 0;
    if (args.alternate && std::chrono::steady_clock::now() >= next) {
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
    poll(&fd, 1, args.alternate ? static_cast<int>(std::max<long>(0, wait.count())) : -1);
  }
}
