// Leaving applications out of an X11 capture, on a desktop with a window manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/screen/capture_stream.h"
#include "platform/screen/x11_window_compositor.h"
#include "tests/unit/platform/screen/capture_test_support.h"

namespace otter::platform {
namespace {

using namespace capture_test;

struct WindowLook {
  CaptureArea place;                                // where the window asks to be, in screen pixels
  std::uint32_t colour;                             // 0xRRGGBB
  std::optional<std::uint32_t> pid = std::nullopt;  // _NET_WM_PID
  bool overrideRedirect = false;
  bool withAlpha = false;  // a 32-bit window whose pixels carry alpha
};

// One X client and its windows: an application on the test desktop.
class Application {
 public:
  explicit Application(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~Application() {
    for (const auto& made : windows_) xcb_destroy_window(connection_, made.window);
    roundTrip(connection_);
    xcb_disconnect(connection_);
  }
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Makes and maps the window, without waiting for the window manager.
  xcb_window_t create(const WindowLook& look) {
    xcb_connection_t* c = connection_;
    const xcb_window_t window = xcb_generate_id(c);
    std::uint8_t depth = XCB_COPY_FROM_PARENT;
    xcb_visualid_t visual = screen_->root_visual;
    std::vector<std::uint32_t> values;
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL;
    if (look.withAlpha) {
      visual = alphaVisual();
      if (!visual) throw std::runtime_error("the server has no 32-bit visual");
      depth = 32;
      const xcb_colormap_t colormap = xcb_generate_id(c);
      xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen_->root, visual);
      values = {0xff000000u | look.colour, 0xff000000u};
      if (look.overrideRedirect) values.push_back(1);
      values.push_back(colormap);
      mask |= XCB_CW_COLORMAP;
    } else {
      values = {look.colour, 0};
      if (look.overrideRedirect) values.push_back(1);
    }
    if (look.overrideRedirect) mask |= XCB_CW_OVERRIDE_REDIRECT;
    xcb_create_window(c, depth, window, screen_->root, static_cast<std::int16_t>(look.place.x),
                      static_cast<std::int16_t>(look.place.y),
                      static_cast<std::uint16_t>(look.place.width),
                      static_cast<std::uint16_t>(look.place.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values.data());
    // The window manager keeps a position the user chose.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<std::uint32_t>(look.place.x);
    hints[2] = static_cast<std::uint32_t>(look.place.y);
    hints[3] = static_cast<std::uint32_t>(look.place.width);
    hints[4] = static_cast<std::uint32_t>(look.place.height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (look.pid) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                          32, 1, &*look.pid);
    }
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    windows_.push_back({window, gc, look.withAlpha});
    roundTrip(c);
    return window;
  }

  // Where the inside of `window` lies on the screen.
  std::optional<CaptureArea> placeOf(xcb_window_t window) {
    xcb_connection_t* c = connection_;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    auto* origin = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, screen_->root, 0, 0), nullptr);
    std::optional<CaptureArea> place;
    if (geometry && origin) {
      place = CaptureArea{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }
    std::free(geometry);
    std::free(origin);
    return place;
  }

  // True once the window and whatever frames it are on the screen.
  bool shown(xcb_window_t window) {
    xcb_connection_t* c = connection_;
    auto* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

  bool framed(xcb_window_t window) {
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    const bool reparented = tree && tree->parent != screen_->root;
    std::free(tree);
    return reparented;
  }

  // Makes the window and waits until it shows where it asked to be (its frame's corner there,
  // unless it is override-redirect); its inside on the screen.
  std::pair<xcb_window_t, CaptureArea> show(const WindowLook& look) {
    const xcb_window_t window = create(look);
    if (!settle(window, look.place.x, look.place.y, look.overrideRedirect)) {
      throw std::runtime_error("the window did not show where it asked to be");
    }
    const auto place = placeOf(window);
    if (!place) throw std::runtime_error("the window has no place");
    return {window, *place};
  }

  // Fills a rectangle of `window` (window coordinates) with 0xRRGGBB.
  void fill(xcb_window_t window, const CaptureArea& part, std::uint32_t colour) {
    const auto made = std::find_if(windows_.begin(), windows_.end(),
                                   [&](const Made& m) { return m.window == window; });
    if (made == windows_.end()) throw std::logic_error("not a window of this application");
    const std::uint32_t pixel = made->withAlpha ? 0xff000000u | colour : colour;
    xcb_change_gc(connection_, made->gc, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t rectangle{
        static_cast<std::int16_t>(part.x), static_cast<std::int16_t>(part.y),
        static_cast<std::uint16_t>(part.width), static_cast<std::uint16_t>(part.height)};
    xcb_poly_fill_rectangle(connection_, window, made->gc, 1, &rectangle);
    roundTrip(connection_);
  }

  // Asks for the window's inside to move by (dx, dy) and waits until it has.
  CaptureArea moveBy(xcb_window_t window, int dx, int dy) {
    const auto before = placeOf(window);
    if (!before) throw std::runtime_error("the window has no place");
    const CaptureArea wanted{before->x + dx, before->y + dy, before->width, before->height};
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Configure requests name the frame's corner under the default gravity; the difference
      // between where the inside went and where it should be is corrected on the next attempt.
      const auto now = placeOf(window);
      if (!now) throw std::runtime_error("the window has no place");
      if (*now == wanted) break;
      const auto frame = frameCorner(window);
      const std::int32_t values[] = {frame.first + wanted.x - now->x,
                                     frame.second + wanted.y - now->y};
      xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
      roundTrip(connection_);
      eventually([&] { return placeOf(window) == wanted; }, 1s);
    }
    return *placeOf(window);
  }

  // Cuts the window down to `outline` (window coordinates).
  void shape(xcb_window_t window, const CaptureArea& outline) {
    const xcb_rectangle_t rectangle{
        static_cast<std::int16_t>(outline.x), static_cast<std::int16_t>(outline.y),
        static_cast<std::uint16_t>(outline.width), static_cast<std::uint16_t>(outline.height)};
    xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                         XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 1, &rectangle);
    roundTrip(connection_);
  }

  // Sets the desktop's background picture the way desktop tools announce it: a pixmap of
  // `colour` named in _XROOTPMAP_ID, or none.
  void setDesktopBackground(std::optional<std::uint32_t> colour) {
    xcb_connection_t* c = connection_;
    const xcb_atom_t property = atom("_XROOTPMAP_ID");
    if (!colour) {
      xcb_delete_property(c, screen_->root, property);
      roundTrip(c);
      return;
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen_->root_depth, pixmap, screen_->root, 64, 64);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &*colour);
    const xcb_rectangle_t all{0, 0, 64, 64};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    xcb_free_gc(c, gc);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen_->root, property, XCB_ATOM_PIXMAP, 32, 1,
                        &pixmap);
    roundTrip(c);
  }

  // True when the top-level window holding `window` is redirected: only then can its pixmap be
  // named.
  bool redirected(xcb_window_t window) {
    xcb_connection_t* c = connection_;
    xcb_window_t top = window;
    for (;;) {
      auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
      if (!tree) return false;
      const xcb_window_t parent = tree->parent;
      std::free(tree);
      if (parent == screen_->root || parent == XCB_NONE) break;
      top = parent;
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    auto* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap));
    const bool named = error == nullptr;
    std::free(error);
    if (named) xcb_free_pixmap(c, pixmap);
    return named;
  }

  void unmap(xcb_window_t window) {
    xcb_unmap_window(connection_, window);
    roundTrip(connection_);
  }

  // Waits until `window` (made by any application) shows, framed unless it is override-redirect,
  // and puts it at (x, y) should the window manager have placed it elsewhere.
  bool settle(xcb_window_t window, int x, int y, bool overrideRedirect) {
    if (!eventually([&] { return (overrideRedirect || framed(window)) && shown(window); })) {
      return false;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (eventually([&] { return frameCorner(window) == std::pair{x, y}; }, 300ms)) return true;
      const std::int32_t values[] = {x, y};
      xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
      roundTrip(connection_);
    }
    return false;
  }

  // Where a configure request of the window places it: its frame's corner when it has one.
  std::pair<int, int> frameCorner(xcb_window_t window) {
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    xcb_window_t top = window;
    if (tree && tree->parent != screen_->root) top = tree->parent;
    std::free(tree);
    auto* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), nullptr);
    std::pair<int, int> corner{geometry ? geometry->x : 0, geometry ? geometry->y : 0};
    std::free(geometry);
    return corner;
  }

 private:
  struct Made {
    xcb_window_t window;
    xcb_gcontext_t gc;
    bool withAlpha;
  };

  xcb_visualid_t alphaVisual() const {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem;
         xcb_depth_next(&depths)) {
      if (depths.data->depth != 32) continue;
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
           xcb_visualtype_next(&visuals)) {
        if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data->visual_id;
      }
    }
    return 0;
  }

  xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  xcb_connection_t* connection_;
  xcb_screen_t* screen_ = nullptr;
  std::vector<Made> windows_;
};

// An application in a process of its own that names no process on its window, so that only the
// server knows whose window it is.
class ForeignApplication {
 public:
  ForeignApplication(const std::string& display, const WindowLook& look) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(ready[0]);
      int status = 1;
      {
        Application application(display);
        const xcb_window_t window = application.create(look);
        if (::write(ready[1], &window, sizeof window) == sizeof window) status = 0;
        ::close(ready[1]);
        ::pause();  // until the test ends it
      }
      ::_exit(status);
    }
    ::close(ready[1]);
    const ssize_t n = ::read(ready[0], &window_, sizeof window_);
    ::close(ready[0]);
    if (n != sizeof window_) throw std::runtime_error("the application did not start");
  }
  ~ForeignApplication() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ForeignApplication(const ForeignApplication&) = delete;
  ForeignApplication& operator=(const ForeignApplication&) = delete;

  pid_t pid() const { return pid_; }
  xcb_window_t window() const { return window_; }

 private:
  pid_t pid_ = -1;
  xcb_window_t window_ = 0;
};

// An application whose window has no background: after an exposure the window holds whatever
// the server left there until the application, a moment later, paints it again.
class SlowPainter {
 public:
  SlowPainter(const std::string& display, const CaptureArea& place, std::uint32_t colour,
              std::uint32_t pid)
      : connection_(xcb_connect(display.c_str(), nullptr)), colour_(colour) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect");
    xcb_connection_t* c = connection_;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root,
                      static_cast<std::int16_t>(place.x), static_cast<std::int16_t>(place.y),
                      static_cast<std::uint16_t>(place.width),
                      static_cast<std::uint16_t>(place.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    const auto* name = "_NET_WM_PID";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, name), nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom->atom, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    std::free(atom);
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, window_, XCB_GC_FOREGROUND, &colour_);
    xcb_map_window(c, window_);
    xcb_flush(c);
    thread_ = std::thread([this] { run(); });
  }
  ~SlowPainter() {
    stop_ = true;
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    thread_.join();
    xcb_disconnect(connection_);
  }
  SlowPainter(const SlowPainter&) = delete;
  SlowPainter& operator=(const SlowPainter&) = delete;

  xcb_window_t window() const { return window_; }
  int paints() const { return paints_; }

 private:
  void run() {
    while (!stop_) {
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (!event) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      const bool exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
      std::free(event);
      if (!exposed) continue;
      std::this_thread::sleep_for(150ms);
      const xcb_rectangle_t all{0, 0, 2000, 2000};
      xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &all);
      xcb_flush(connection_);
      ++paints_;
    }
  }

  xcb_connection_t* connection_;
  std::uint32_t colour_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> paints_{0};
  std::thread thread_;
};

constexpr std::uint32_t kProcessA = 51001;
constexpr std::uint32_t kProcessB = 51002;
constexpr std::uint32_t kNobody = 51999;

CaptureArea centre(const CaptureArea& area, int size = 8) {
  return {area.x + area.width / 2 - size / 2, area.y + area.height / 2 - size / 2, size, size};
}

// Waits until the latest picture shows `expected` at (x, y) of the picture; what it showed last.
Yuv waitForColour(FrameLog& log, int x, int y, Yuv expected,
                  std::chrono::milliseconds limit = 3000ms) {
  Yuv seen{-1, -1, -1};
  eventually(
      [&] {
        const auto picture = log.latest();
        if (!picture) return false;
        seen = sample(*picture, x, y);
        return near(seen, expected);
      },
      limit);
  return seen;
}

void expectShows(FrameLog& log, int x, int y, Yuv expected, const char* what) {
  const Yuv seen = waitForColour(log, x, y, expected);
  EXPECT_TRUE(near(seen, expected))
      << what << " at " << x << "," << y << ": got " << seen.y << "/" << seen.u << "/" << seen.v;
}

class CaptureStreamX11ExclusionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XServer::start({.windowManager = true}); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_)
      GTEST_SKIP() << "Xvfb or openbox is not installed: window exclusion is not tested";
  }

  static const std::string& display() { return server_->display(); }

  static std::unique_ptr<XServer> server_;
};

std::unique_ptr<XServer> CaptureStreamX11ExclusionTest::server_;

// Window A (process A) with window B (process B) on top of its right half.
struct Overlap {
  Application a;
  Application b;
  xcb_window_t windowA = 0;
  xcb_window_t windowB = 0;
  CaptureArea placeA;
  CaptureArea placeB;
  CaptureArea covered;  // of A, under B, in screen pixels

  Overlap(const std::string& display, bool bOverrideRedirect, bool aWithAlpha)
      : a(display), b(display) {
    std::tie(windowA, placeA) = a.show({.place = {200, 150, 400, 300},
                                        .colour = 0xff0000,
                                        .pid = kProcessA,
                                        .withAlpha = aWithAlpha});
    std::tie(windowB, placeB) = b.show({.place = {placeA.x + 200, placeA.y + 60, 400, 300},
                                        .colour = 0x0000ff,
                                        .pid = kProcessB,
                                        .overrideRedirect = bOverrideRedirect});
    covered = x11Intersect(placeA, placeB);
  }

  static CaptureArea x11Intersect(const CaptureArea& p, const CaptureArea& q) {
    const int left = std::max(p.x, q.x);
    const int top = std::max(p.y, q.y);
    const int right = std::min(p.x + p.width, q.x + q.width);
    const int bottom = std::min(p.y + p.height, q.y + q.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
  }
};

TEST_F(CaptureStreamX11ExclusionTest, LeftOutWindowsUncoverTheWindowsBeneathThem) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> excluded;
    bool bOverrideRedirect;
    bool aWithAlpha;
    bool sourceAroundTheOverlap;  // else the whole screen
    Yuv covered;                  // where B lies on A
    Yuv bAlone;                   // where B lies on the desktop
  };
  const Case cases[] = {
      {"nothing left out", {}, false, false, false, kBlue, kBlue},
      {"someone else left out", {kNobody}, false, false, false, kBlue, kBlue},
      {"the covering application left out", {kProcessB}, false, false, false, kRed, kBlack},
      {"both left out", {kProcessA, kProcessB}, false, false, false, kBlack, kBlack},
      {"a menu left out", {kProcessB}, true, false, false, kRed, kBlack},
      {"a window with alpha uncovered", {kProcessB}, false, true, false, kRed, kBlack},
      {"a source area around the overlap", {kProcessB}, false, false, true, kRed, kBlack},
      {"a source area, nothing left out", {}, false, false, true, kBlue, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlap overlap(display(), c.bOverrideRedirect, c.aWithAlpha);
    ASSERT_GE(overlap.covered.width, 100);
    ASSERT_GE(overlap.covered.height, 100);
    const CaptureArea aAlone{overlap.placeA.x, overlap.placeA.y,
                             overlap.covered.x - overlap.placeA.x, overlap.placeA.height};
    const CaptureArea bAlone{
        overlap.placeA.x + overlap.placeA.width, overlap.placeB.y,
        overlap.placeB.x + overlap.placeB.width - (overlap.placeA.x + overlap.placeA.width),
        overlap.placeB.height};

    CaptureFilter filter = wholeScreen();
    filter.excludedProcessIds = c.excluded;
    // The picture has the size of the source area: its pixels are the screen's.
    CaptureArea source{0, 0, kScreenWidth, kScreenHeight};
    if (c.sourceAroundTheOverlap) {
      source = {overlap.covered.x - 150, overlap.covered.y - 50, overlap.covered.width + 300,
                overlap.covered.height + 100};
    }
    CaptureStreamConfig config = sized(source.width, source.height);
    config.sourceRect = source;
    Capture capture(display(), filter, config);
    ASSERT_EQ(capture.start(), std::nullopt);
    ASSERT_TRUE(capture.log.waitForComplete(0).has_value());

    const auto at = [&](const CaptureArea& part) {
      const CaptureArea middle = centre(part);
      return std::pair{middle.x - source.x, middle.y - source.y};
    };
    const auto [coveredX, coveredY] = at(overlap.covered);
    const auto [aX, aY] = at(aAlone);
    const auto [bX, bY] = at(bAlone);
    expectShows(capture.log, coveredX, coveredY, c.covered, "the covered part of A");
    expectShows(capture.log, bX, bY, c.bAlone, "B beside A");
    const bool aShown =
        std::find(c.excluded.begin(), c.excluded.end(), kProcessA) == c.excluded.end();
    expectShows(capture.log, aX, aY, aShown ? kRed : kBlack, "A beside B");
    EXPECT_EQ(capture.stop(), std::nullopt);
  }
}

TEST_F(CaptureStreamX11ExclusionTest, WindowsWithoutAProcessPropertyBelongToTheirMaker) {
  Application a(display());
  const auto [windowA, placeA] = a.show({.place = {100, 100, 400, 300}, .colour = 0xff0000});
  const CaptureArea askedB{placeA.x + 200, placeA.y + 50, 400, 300};
  ForeignApplication b(display(), {.place = askedB, .colour = 0x0000ff});
  ASSERT_TRUE(a.settle(b.window(), askedB.x, askedB.y, false));
  const CaptureArea placeB = *a.placeOf(b.window());
  const CaptureArea covered = Overlap::x11Intersect(placeA, placeB);
  ASSERT_GE(covered.width, 100);
  const CaptureArea middle = centre(covered);
  const CaptureArea aMiddle = centre({placeA.x, placeA.y, covered.x - placeA.x, placeA.height});

  CaptureFilter filter = wholeScreen();
  filter.excludedProcessIds = {b.pid()};
  Capture capture(display(), filter, sized(kScreenWidth, kScreenHeight));
  ASSERT_EQ(capture.start(), std::nullopt);
  expectShows(capture.log, middle.x, middle.y, kRed, "A under the left-out B");

  // This test process made A.
  filter.excludedProcessIds = {static_cast<std::int32_t>(::getpid())};
  ASSERT_EQ(capture.update(filter), std::nullopt);
  expectShows(capture.log, middle.x, middle.y, kBlue, "B over the left-out A");
  expectShows(capture.log, aMiddle.x, aMiddle.y, kBlack, "where only A was");
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST_F(CaptureStreamX11ExclusionTest, WindowsNamingAnotherProcessAreLeftOutWithTheirMakerToo) {
  // Both windows name processes of their own in _NET_WM_PID; this test process made them.
  Overlap overlap(display(), false, false);
  CaptureFilter filter = wholeScreen();
  filter.excludedProcessIds = {static_cast<std::int32_t>(::getpid())};
  Capture capture(display(), filter, sized(kScreenWidth, kScreenHeight));
  ASSERT_EQ(capture.start(), std::nullopt);
  const CaptureArea middle = centre(overlap.covered);
  const CaptureArea aMiddle = centre({overlap.placeA.x, overlap.placeA.y, 100, 100});
  expectShows(capture.log, middle.x, middle.y, kBlack, "where both lay");
  expectShows(capture.log, aMiddle.x, aMiddle.y, kBlack, "where only A lay");
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST_F(CaptureStreamX11ExclusionTest, UpdatingTheFilterLeavesOutAndBringsBackOnARunningStream) {
  Overlap overlap(display(), false, false);
  const CaptureArea middle = centre(overlap.covered);
  Capture capture(display(), wholeScreen(), sized(kScreenWidth, kScreenHeight));
  ASSERT_EQ(capture.start(), std::nullopt);
  expectShows(capture.log, middle.x, middle.y, kBlue, "B on top, nothing left out");

  const auto settles = [&] {
    // A still picture gives one complete frame, then idle ones.
    const std::size_t from = capture.log.size();
    EXPECT_TRUE(capture.log.waitForCount(from + 15));
    const std::size_t quiet = capture.log.size();
    EXPECT_TRUE(capture.log.waitForCount(quiet + 10));
    EXPECT_EQ(capture.log.waitForComplete(quiet, 0ms), std::nullopt)
        << "a still screen keeps making complete frames";
  };
  settles();

  CaptureFilter leaveOutB = wholeScreen();
  leaveOutB.excludedProcessIds = {kProcessB};
  std::size_t before = capture.log.size();
  ASSERT_EQ(capture.update(leaveOutB), std::nullopt);
  ASSERT_TRUE(capture.log.waitForComplete(before).has_value()) << "the new filter shows at once";
  expectShows(capture.log, middle.x, middle.y, kRed, "B left out");
  settles();
  // B draws on the screen, but not in the picture.
  overlap.b.fill(overlap.windowB, {0, 0, 400, 300}, 0xffffff);
  settles();
  expectShows(capture.log, middle.x, middle.y, kRed, "B left out after drawing");

  // Back to the whole screen: B shows again, and changes are still seen.
  before = capture.log.size();
  ASSERT_EQ(capture.update(wholeScreen()), std::nullopt);
  ASSERT_TRUE(capture.log.waitForComplete(before).has_value());
  expectShows(capture.log, middle.x, middle.y, kWhite, "B back");
  settles();
  before = capture.log.size();
  overlap.b.fill(overlap.windowB, {0, 0, 400, 300}, 0x00ff00);
  ASSERT_TRUE(capture.log.waitForComplete(before).has_value());
  expectShows(capture.log, middle.x, middle.y, kGreen, "B drawn in");
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST_F(CaptureStreamX11ExclusionTest, RecordedWindowsChangingMovingOrMappingMakeCompleteFrames) {
  Overlap overlap(display(), false, false);
  CaptureFilter filter = wholeScreen();
  filter.excludedProcessIds = {kProcessB};
  Capture capture(display(), filter, sized(kScreenWidth, kScreenHeight));
  ASSERT_EQ(capture.start(), std::nullopt);
  const CaptureArea middle = centre(overlap.covered);
  expectShows(capture.log, middle.x, middle.y, kRed, "A under the left-out B");

  // Waits until the stream idles, then does `change`; the index of the first complete frame
  // after it, if any comes within `limit`.
  const auto completeAfter = [&](const std::function<void()>& change,
                                 std::chrono::milliseconds limit = 3000ms) {
    const std::size_t from = capture.log.size();
    EXPECT_TRUE(capture.log.waitForCount(from + 10));
    const std::size_t quiet = capture.log.size();
    EXPECT_TRUE(capture.log.waitForCount(quiet + 6));
    EXPECT_EQ(capture.log.waitForComplete(quiet, 0ms), std::nullopt) << "not idle before";
    const std::size_t changed = capture.log.size();
    change();
    return capture.log.waitForComplete(changed, limit);
  };

  // A draws where B covers it.
  const CaptureArea inA{overlap.covered.x - overlap.placeA.x, overlap.covered.y - overlap.placeA.y,
                        overlap.covered.width, overlap.covered.height};
  EXPECT_TRUE(completeAfter([&] { overlap.a.fill(overlap.windowA, inA, 0x00ff00); }));
  expectShows(capture.log, middle.x, middle.y, kGreen, "A drawn in under B");

  // What the left-out window draws is not in the picture.
  EXPECT_FALSE(completeAfter(
      [&] {
        overlap.b.fill(overlap.windowB, {0, 0, 400, 300}, 0xffffff);
      },
      300ms));

  // A moves out from under B.
  const CaptureArea aMiddle = centre({overlap.placeA.x, overlap.placeA.y, 100, 100});
  CaptureArea movedA;
  EXPECT_TRUE(completeAfter([&] { movedA = overlap.a.moveBy(overlap.windowA, -150, 0); }));
  const CaptureArea movedMiddle = centre({movedA.x, movedA.y, 100, 100});
  expectShows(capture.log, movedMiddle.x, movedMiddle.y, kRed, "A at its new place");
  expectShows(capture.log, middle.x, middle.y, kBlack, "where A was, under the left-out B");

  // A third application maps a window and takes it away again.
  Application c(display());
  xcb_window_t windowC = 0;
  EXPECT_TRUE(completeAfter([&] {
    windowC = c.create({.place = {aMiddle.x - 20, aMiddle.y - 20, 100, 100},
                        .colour = 0xffffff,
                        .pid = 51003,
                        .overrideRedirect = true});
  }));
  expectShows(capture.log, aMiddle.x, aMiddle.y, kWhite, "the new window");
  EXPECT_TRUE(completeAfter([&] { c.unmap(windowC); }));
  expectShows(capture.log, aMiddle.x, aMiddle.y, kRed, "A once the window went");
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST_F(CaptureStreamX11ExclusionTest, ALeftOutProcessCostsNothingUntilItsWindowsShow) {
  Application a(display());
  const auto [windowA, placeA] =
      a.show({.place = {200, 150, 400, 300}, .colour = 0xff0000, .pid = kProcessA});
  CaptureFilter filter = wholeScreen();
  filter.excludedProcessIds = {kProcessB};
  Capture capture(display(), filter, sized(kScreenWidth, kScreenHeight));
  ASSERT_EQ(capture.start(), std::nullopt);
  const CaptureArea middleA = centre(placeA);
  expectShows(capture.log, middleA.x, middleA.y, kRed, "A");
  EXPECT_FALSE(a.redirected(windowA)) << "no window of B: the screen is left as it is";

  // B's first window comes over A and goes; a second one comes elsewhere on A.
  for (const int offset : {50, 150}) {
    SCOPED_TRACE(offset);
    Application b(display());
    const auto [windowB, placeB] = b.show({.place = {placeA.x + offset, placeA.y + 50, 200, 150},
                                           .colour = 0x0000ff,
                                           .pid = kProcessB});
    // The capture learns of B on its next frame, which the latest one may still precede.
    EXPECT_TRUE(eventually([&] { return a.redirected(windowA); }, 3s));
    const CaptureArea middleB = centre(placeB);
    expectShows(capture.log, middleB.x, middleB.y, kRed, "A under B");
  }
  expectShows(capture.log, middleA.x, middleA.y, kRed, "A once B has gone");
  EXPECT_EQ(capture.stop(), std::nullopt);
}

// A grab made after the compositor read the windows is outdated when a left-out window, or one
// above it, changed in between; a window beneath it does not matter.
TEST_F(CaptureStreamX11ExclusionTest, TheCompositorKnowsWhenAGrabMayShowALeftOutWindow) {
  Application beneath(display());
  const auto [windowC, placeC] =
      beneath.show({.place = {100, 100, 300, 200}, .colour = 0x00ff00, .pid = 51003});
  Overlap overlap(display(), false, false);  // B, left out, over A

  xcb_connection_t* c = xcb_connect(display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_screen_t& screen = *xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto compositor = x11::WindowCompositor::create(c, screen, 0, x11::CompositorSupport::query(c));
  ASSERT_TRUE(compositor);
  const std::int32_t leftOut[] = {kProcessB};
  compositor->setExcludedProcesses(leftOut);
  compositor->setArea({0, 0, kScreenWidth, kScreenHeight});

  // Offers the compositor what the connection received up to a request sent now; whether a grab
  // made by that request would be outdated.
  const auto grabOutdated = [&] {
    const auto cookie = xcb_get_input_focus(c);
    std::free(xcb_get_input_focus_reply(c, cookie, nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      compositor->handleEvent(*event);
      std::free(event);
    }
    return compositor->outdatedBefore(cookie.sequence);
  };
  const auto readWindows = [&] {
    compositor->update();
    EXPECT_EQ(compositor->painting(), x11::WindowCompositor::Painting::regions);
  };

  readWindows();
  EXPECT_FALSE(grabOutdated()) << "nothing moved";
  beneath.moveBy(windowC, 20, 0);
  EXPECT_FALSE(grabOutdated()) << "a window beneath the left-out one";
  overlap.b.moveBy(overlap.windowB, 30, 10);
  EXPECT_TRUE(grabOutdated()) << "the left-out window moved";
  readWindows();
  EXPECT_FALSE(grabOutdated()) << "read again";
  Application above(display());
  const auto [windowD, placeD] =
      above.show({.place = {overlap.placeB.x + 50, overlap.placeB.y + 50, 100, 100},
                  .colour = 0xffffff,
                  .pid = 51004});
  EXPECT_TRUE(grabOutdated()) << "a new window";
  readWindows();
  above.moveBy(windowD, 200, 0);
  EXPECT_TRUE(grabOutdated()) << "a window above the left-out one";
  compositor.reset();
  xcb_disconnect(c);
}

// Redirection gives a window a pixmap holding what the screen showed there, the left-out window
// included, until its application paints it again: no picture is made from it before then.
TEST_F(CaptureStreamX11ExclusionTest, NoPictureShowsAWindowBeneathBeforeItPaintsAgain) {
  Application helper(display());
  SlowPainter a(display(), {200, 150, 400, 300}, 0xff0000, kProcessA);
  ASSERT_TRUE(helper.settle(a.window(), 200, 150, false));
  eventually([&] { return a.paints() > 0; }, 3s);
  Application b(display());
  const auto [windowB, placeB] =
      b.show({.place = {300, 200, 200, 150}, .colour = 0x0000ff, .pid = kProcessB});
  std::this_thread::sleep_for(300ms);  // A has painted what the window manager's moves exposed
  const int paintsBefore = a.paints();

  CaptureFilter filter = wholeScreen();
  filter.excludedProcessIds = {kProcessB};
  Capture capture(display(), filter, sized(kScreenWidth, kScreenHeight));
  capture.log.holdAll(true);
  ASSERT_EQ(capture.start(), std::nullopt);
  ASSERT_TRUE(capture.log.waitForComplete(0).has_value());
  eventually([&] { return a.paints() > paintsBefore; }, 3s);
  std::this_thread::sleep_for(100ms);
  const CaptureArea middle = centre(placeB);
  const auto pictures = capture.log.held();
  ASSERT_FALSE(pictures.empty());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Yuv seen = sample(*pictures[i], middle.x, middle.y);
    EXPECT_TRUE(near(seen, kRed)) << "picture " << i << " of " << pictures.size() << ": " << seen.y
                                  << "/" << seen.u << "/" << seen.v;
  }
  capture.log.holdAll(false);
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST_F(CaptureStreamX11ExclusionTest, AShapedWindowCoversOnlyItsOutline) {
  Overlap overlap(display(), false, false);
  CaptureFilter filter = wholeScreen();
  filter.excludedProcessIds = {kProcessB};
  Capture capture(display(), filter, sized(kScreenWidth, kScreenHeight));
  ASSERT_EQ(capture.start(), std::nullopt);

  // A window of a third application over A, cut down to its left half.
  const CaptureArea aAlone{overlap.placeA.x, overlap.placeA.y, 200, 200};
  Application c(display());
  const xcb_window_t windowC =
      c.create({.place = aAlone, .colour = 0xffffff, .pid = 51003, .overrideRedirect = true});
  c.shape(windowC, {0, 0, 100, 200});
  const CaptureArea inside = centre({aAlone.x, aAlone.y, 100, 200});
  const CaptureArea outside = centre({aAlone.x + 100, aAlone.y, 100, 200});
  expectShows(capture.log, inside.x, inside.y, kWhite, "inside the outline");
  // Beside the outline the picture follows A, whatever C's pixmap holds there.
  overlap.a.fill(overlap.windowA, {0, 0, overlap.placeA.width, overlap.placeA.height}, 0x00ff00);
  expectShows(capture.log, outside.x, outside.y, kGreen, "beside the outline");
  expectShows(capture.log, inside.x, inside.y, kWhite, "inside the outline, after A drew");

  // The outline moves to the right half.
  c.shape(windowC, {100, 0, 100, 200});
  expectShows(capture.log, outside.x, outside.y, kWhite, "inside the new outline");
  expectShows(capture.log, inside.x, inside.y, kGreen, "beside the new outline");
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST_F(CaptureStreamX11ExclusionTest, TheDesktopBackgroundShowsWhereOnlyALeftOutWindowWas) {
  Overlap overlap(display(), false, false);
  Application desktop(display());
  desktop.setDesktopBackground(0x00ff00);
  CaptureFilter filter = wholeScreen();
  filter.excludedProcessIds = {kProcessB};
  Capture capture(display(), filter, sized(kScreenWidth, kScreenHeight));
  ASSERT_EQ(capture.start(), std::nullopt);
  const CaptureArea bAlone =
      centre({overlap.placeA.x + overlap.placeA.width, overlap.placeB.y,
              overlap.placeB.x + overlap.placeB.width - (overlap.placeA.x + overlap.placeA.width),
              overlap.placeB.height});
  expectShows(capture.log, bAlone.x, bAlone.y, kGreen, "the background under B");
  // A new background shows once it is announced; without one the desktop is black.
  desktop.setDesktopBackground(0xffffff);
  expectShows(capture.log, bAlone.x, bAlone.y, kWhite, "the new background");
  desktop.setDesktopBackground(std::nullopt);
  expectShows(capture.log, bAlone.x, bAlone.y, kBlack, "no background");
  EXPECT_EQ(capture.stop(), std::nullopt);
}

TEST(CaptureStreamX11WithoutComposite, LeavingApplicationsOutIsRefusedAndTheStreamGoesOn) {
  auto server = XServer::start({.extraArguments = {"-extension", "Composite"}});
  if (!server) GTEST_SKIP() << "Xvfb is not installed: the X11 capture stream is not tested";
  CaptureFilter leaveOut = wholeScreen();
  leaveOut.excludedProcessIds = {kProcessB};
  {
    Capture capture(server->display(), leaveOut, sized(320, 180));
    const auto refused = capture.start();
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->description.find("COMPOSITE"), std::string::npos) << refused->description;
    EXPECT_EQ(capture.log.size(), 0u);
  }
  Capture capture(server->display(), wholeScreen(), sized(320, 180));
  ASSERT_EQ(capture.start(), std::nullopt);
  const auto refused = capture.update(leaveOut);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->description.find("COMPOSITE"), std::string::npos) << refused->description;
  const std::size_t after = capture.log.size();
  EXPECT_TRUE(capture.log.waitForCount(after + 5)) << "the stream goes on as it was";
  EXPECT_EQ(capture.update(CaptureFilter{{0, 0, 640, 360}, {}}), std::nullopt);
  EXPECT_EQ(capture.stop(), std::nullopt);
}

}  // namespace
}  // namespace otter::platform
