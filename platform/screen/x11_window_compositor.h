// Paints an area of an X screen as it would look without the windows of some processes: the
// other top-level windows, bottom to top at their current places, from their COMPOSITE pixmaps
// onto the desktop background. A covered window is painted whole, since its pixmap keeps its
// picture while another window lies on top of it. Where the left-out windows cover little of the
// area, only their rectangles are painted, to be laid over a grab of the screen.
#pragma once

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/screen/capture_stream.h"
#include "platform/screen/left_out_regions.h"
#include "platform/screen/x11_capture_support.h"

namespace otter::platform::x11 {

// Whether the display keeps redirected windows' pictures in pixmaps a client can name
// (COMPOSITE 0.2 or later).
bool canNameWindowPixmaps(xcb_connection_t* connection);

// Redirects the screen's top-level windows, and those made later, for as long as the connection
// lives. Automatically: the server still draws the screen, so nothing changes on it, and any
// number of clients may ask at once (manual redirection would leave the screen unpainted).
void redirectTopLevels(xcb_connection_t* connection, xcb_window_t root);

using WindowPixmap = XResource<&xcb_free_pixmap>;

// Names the pixmap that holds a redirected window's current picture, border included. The
// request is not checked: for a window that is not viewable the server answers with an error
// and the id names nothing.
WindowPixmap nameWindowPixmap(xcb_connection_t* connection, xcb_window_t window);

// What a connection offers for painting windows, looked up once per connection.
struct CompositorSupport {
  bool available = false;   // COMPOSITE 0.2 and RENDER: windows can be painted at all
  bool processIds = false;  // X-Resource 1.2: which process made a window
  bool shapes = false;      // SHAPE: windows that are not rectangles
  std::uint8_t shapeEvent = 0;
  std::uint8_t damageEvent = 0;

  static CompositorSupport query(xcb_connection_t* connection);
};

// Lives on one thread with its connection, which must outlive it. While it exists the connection
// hears about the screen's top-level windows: every event the connection receives must be
// offered to handleEvent(). From the first time a window of a left-out process shows, anywhere
// on the screen, until the compositor goes, the top-level windows are redirected
// (automatically, so the screen looks the same); before that nothing is redirected, named or
// painted.
class WindowCompositor {
 public:
  // What a picture of the area takes, as update() last found it.
  enum class Painting {
    none,     // no left-out window shows in the area: the screen itself is the picture
    regions,  // a grab of the screen with regions() laid over it from paintRegions()
    whole,    // paint()
  };

  static std::unique_ptr<WindowCompositor> create(xcb_connection_t* connection,
                                                  const xcb_screen_t& screen, int screenNumber,
                                                  const CompositorSupport& support);
  ~WindowCompositor();
  WindowCompositor(const WindowCompositor&) = delete;
  WindowCompositor& operator=(const WindowCompositor&) = delete;

  // The processes whose windows are left out.
  void setExcludedProcesses(std::span<const std::int32_t> processIds);
  // The area painted, in root-window pixels.
  void setArea(const CaptureArea& area);

  // Takes an event of the connection; false when it is not one of the compositor's.
  bool handleEvent(const xcb_generic_event_t& event);

  // Brings the window list up to date (asking the server only after the windows changed) and
  // tells whether the picture may differ from the last one: the layout changed, or a window
  // drew where the picture is painted (in the whole area, or in the regions).
  bool update();

  Painting painting() const { return painting_; }
  // True once a left-out window has shown: from then on paint() can paint the area.
  bool redirected() const { return redirected_; }

  // True while a window under a left-out one has a new pixmap that its application has not
  // drawn into yet. The server fills a new pixmap with what the screen showed there, the
  // left-out window included, and where the window has no background it stays so until the
  // application answers the exposure. Ends at the application's first drawing (the window
  // manager's frame does not count) or after kSettleTime.
  bool settling() const;
  static constexpr std::chrono::milliseconds kSettleTime{200};
  // Where left-out windows show in the area, in screen coordinates, disjoint.
  std::span<const CaptureArea> regions() const { return regions_; }

  // True when a window the picture depends on (left out, of an owner not known yet, or above a
  // left-out window) changed place, stacking or mapping on the server after update() read the
  // windows and before the request numbered `sequence` ran: a grab made by that request may
  // show a left-out window where regions() does not cover it. Every event received up to the
  // request's reply must have been offered to handleEvent() first.
  bool outdatedBefore(std::uint32_t sequence) const;

  // Paints the area as update() last found it; the result is the returned pixmap's whole
  // picture, as large as the area, in the root window's pixel format. Only once redirected().
  xcb_pixmap_t paint();
  // Paints only the regions, at their places in the same pixmap (the area's origin at 0, 0).
  xcb_pixmap_t paintRegions();

 private:
  using Pixmap = WindowPixmap;
  using Picture = XResource<&xcb_render_free_picture>;
  using Damage = XResource<&xcb_damage_destroy>;
  using Region = XResource<&xcb_xfixes_destroy_region>;

  // A mapped child of the root window.
  struct TopLevel {
    CaptureArea bounds;  // screen coordinates, border included
    int border = 0;
    xcb_visualid_t visual = 0;
    bool overrideRedirect = false;
    bool ownerKnown = false;
    std::optional<std::int32_t> processId;
    // The process whose connection made the client window (X-Resource), when the server knows.
    std::optional<std::int32_t> creatorId;
    xcb_window_t client = 0;  // the application's window: this one, or inside the manager's frame
    bool shapeWatched = false;
    // The pixmap is named while the window is in the picture, and again after a resize.
    Pixmap pixmap;
    Picture picture;
    CaptureArea pictureBounds;
    int pictureBorder = 0;
    bool translucent = false;  // its pixels carry alpha
    Region outline;            // of a shaped window, from the corner inside its border
    Damage damage;
  };

  // One window as the picture shows it; the picture changes when this list does.
  struct Layer {
    xcb_window_t window = 0;
    CaptureArea bounds;
    int border = 0;
    bool blend = false;
    xcb_render_picture_t picture = 0;
    xcb_xfixes_region_t outline = 0;  // none when the window is a rectangle

    friend bool operator==(const Layer&, const Layer&) = default;
  };

  WindowCompositor(xcb_connection_t* connection, const xcb_screen_t& screen,
                   const CompositorSupport& support);

  void readStack();
  void readBackground();
  void layOut();
  bool leftOut(const TopLevel& window) const;
  void noteStructureChange(xcb_window_t window, std::uint32_t sequence);
  void prepareCanvas();
  void paintPart(const CaptureArea& part);
  void resolveOwner(xcb_window_t window, TopLevel& topLevel);
  std::optional<std::int32_t> creatorProcess(xcb_window_t window);
  bool namePicture(xcb_window_t window, TopLevel& topLevel);
  void forget(xcb_window_t window);
  xcb_render_pictformat_t formatFor(xcb_visualid_t visual, bool* translucent) const;
  xcb_atom_t intern(const std::string& name);

  xcb_connection_t* const connection_;
  const xcb_window_t root_;
  const xcb_visualid_t rootVisual_;
  const std::uint8_t rootDepth_;
  const CompositorSupport support_;
  xcb_atom_t wmState_ = 0;
  xcb_atom_t wmPid_ = 0;
  xcb_atom_t rootPixmap_ = 0;
  xcb_atom_t compositingManager_ = 0;

  struct VisualFormat {
    xcb_visualid_t visual;
    xcb_render_pictformat_t format;
    bool translucent;
  };
  std::vector<VisualFormat> formats_;

  std::vector<std::int32_t> excluded_;  // sorted
  CaptureArea area_;
  std::unordered_map<xcb_window_t, TopLevel> windows_;
  std::vector<xcb_window_t> stack_;  // mapped children of the root, bottom to top
  std::vector<Layer> layers_;        // what the picture shows, bottom to top
  bool blendTranslucent_ = false;    // a compositing manager draws alpha as alpha
  bool redirected_ = false;
  Painting painting_ = Painting::none;
  std::vector<CaptureArea> regions_;
  // Windows painted from a pixmap named since their application last drew: when it was named,
  // and the damage object on the application's window that tells when it draws.
  struct Unsettled {
    std::chrono::steady_clock::time_point named;
    Damage drawing;
    std::uint32_t armed = 0;  // the request after which its reports are drawings
  };
  std::unordered_map<xcb_window_t, Unsettled> unsettled_;
  // Left-out windows and every window above the lowest of them: their changes may uncover a
  // left-out window.
  std::vector<xcb_window_t> watched_;  // sorted
  // The request that read the window list, and the first change after it not yet read.
  std::uint32_t layoutSequence_ = 0;
  std::optional<std::uint32_t> unreadChange_;

  bool stackStale_ = true;
  bool backgroundStale_ = true;
  bool layoutStale_ = true;
  bool changed_ = true;

  Pixmap background_;  // a reference to the desktop's background pixmap, when it has one
  Picture backgroundPicture_;
  Pixmap canvas_;
  Picture canvasPicture_;
  CaptureArea canvasSize_;
};

}  // namespace otter::platform::x11
