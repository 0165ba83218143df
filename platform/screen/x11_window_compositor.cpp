// Window painting for captures that leave applications out. The window list is read again only
// after the root window reports a change of its children; pixmaps, pictures and damage objects
// are made for the windows in the picture only, and kept until the window is resized, unmapped
// or leaves the picture. Redirection waits for the first left-out window, so that a left-out
// process without windows costs the screen nothing. Requests that race with a window going away
// fail on the server without a reply; those errors arrive as events and are ignored, and the event
// that follows repairs the list.

#include "platform/screen/x11_window_compositor.h"

#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace otter::platform::x11 {

namespace {

// How far below a top-level window its client is looked for, and how many windows at most.
constexpr int kClientSearchDepth = 3;
constexpr std::size_t kClientSearchWindows = 64;

// Regions are laid over a grab of the screen while they are few and cover at most this share of
// the area; beyond that painting the whole area costs about the same and needs no grab.
constexpr std::size_t kMaxRegions = 16;
constexpr std::int64_t kRegionsShareDenominator = 2;

// Request numbers wrap at 32 bits.
bool sequenceBefore(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) < 0;
}

std::optional<std::int32_t> processIdValue(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
    return std::nullopt;
  }
  const std::uint32_t value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  if (value == 0 || value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

bool canNameWindowPixmaps(xcb_connection_t* c) {
  const auto* composite = xcb_get_extension_data(c, &xcb_composite_id);
  if (!composite || !composite->present) return false;
  XReply<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  return version && (version->major_version > 0 || version->minor_version >= 2);
}

void redirectTopLevels(xcb_connection_t* c, xcb_window_t root) {
  xcb_composite_redirect_subwindows(c, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
}

WindowPixmap nameWindowPixmap(xcb_connection_t* c, xcb_window_t window) {
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_composite_name_window_pixmap(c, window, pixmap);
  return WindowPixmap(c, pixmap);
}

CompositorSupport CompositorSupport::query(xcb_connection_t* c) {
  CompositorSupport support;
  const auto* render = xcb_get_extension_data(c, &xcb_render_id);
  const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
  const auto* res = xcb_get_extension_data(c, &xcb_res_id);
  const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (damage && damage->present) support.damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;

  if (render && render->present && damage && damage->present) {
    XReply<xcb_render_query_version_reply_t> renderVersion(
        xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
    support.available = renderVersion && canNameWindowPixmaps(c);
  }
  if (res && res->present) {
    XReply<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
    // Client process ids came with X-Resource 1.2.
    support.processIds = version && (version->server_major > 1 ||
                                     (version->server_major == 1 && version->server_minor >= 2));
  }
  if (shape && shape->present) {
    XReply<xcb_shape_query_version_reply_t> version(
        xcb_shape_query_version_reply(c, xcb_shape_query_version(c), nullptr));
    support.shapes = version != nullptr;
    support.shapeEvent = shape->first_event + XCB_SHAPE_NOTIFY;
  }
  return support;
}

WindowCompositor::WindowCompositor(xcb_connection_t* connection, const xcb_screen_t& screen,
                                   const CompositorSupport& support)
    : connection_(connection),
      root_(screen.root),
      rootVisual_(screen.root_visual),
      rootDepth_(screen.root_depth),
      support_(support) {}

std::unique_ptr<WindowCompositor> WindowCompositor::create(xcb_connection_t* c,
                                                           const xcb_screen_t& screen,
                                                           int screenNumber,
                                                           const CompositorSupport& support) {
  if (!support.available) return nullptr;
  std::unique_ptr<WindowCompositor> compositor(new WindowCompositor(c, screen, support));

  XReply<xcb_render_query_pict_formats_reply_t> formats(
      xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!formats) return nullptr;
  std::vector<std::pair<xcb_render_pictformat_t, bool>> alpha;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
       xcb_render_pictforminfo_next(&it)) {
    if (it.data->type == XCB_RENDER_PICT_TYPE_DIRECT) {
      alpha.emplace_back(it.data->id, it.data->direct.alpha_mask != 0);
    }
  }
  for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats.get()); screens.rem;
       xcb_render_pictscreen_next(&screens)) {
    for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem;
         xcb_render_pictdepth_next(&depths)) {
      for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem;
           xcb_render_pictvisual_next(&visuals)) {
        const auto format = std::find_if(alpha.begin(), alpha.end(), [&](const auto& entry) {
          return entry.first == visuals.data->format;
        });
        if (format == alpha.end()) continue;  // indexed colour is not painted
        compositor->formats_.push_back({visuals.data->visual, format->first, format->second});
      }
    }
  }
  if (!compositor->formatFor(compositor->rootVisual_, nullptr)) return nullptr;

  compositor->wmState_ = compositor->intern("WM_STATE");
  compositor->wmPid_ = compositor->intern("_NET_WM_PID");
  compositor->rootPixmap_ = compositor->intern("_XROOTPMAP_ID");
  compositor->compositingManager_ =
      compositor->intern("_NET_WM_CM_S" + std::to_string(screenNumber));

  // Listening first: whatever changes after the window list is read is reported.
  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, compositor->root_, XCB_CW_EVENT_MASK, &events);
  return compositor;
}

WindowCompositor::~WindowCompositor() {
  layers_.clear();
  windows_.clear();
  backgroundPicture_.reset();
  canvasPicture_.reset();
  canvas_.reset();
  if (redirected_) {
    xcb_composite_unredirect_subwindows(connection_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &none);
  xcb_flush(connection_);
}

xcb_atom_t WindowCompositor::intern(const std::string& name) {
  XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_render_pictformat_t WindowCompositor::formatFor(xcb_visualid_t visual,
                                                    bool* translucent) const {
  for (const VisualFormat& entry : formats_) {
    if (entry.visual == visual) {
      if (translucent) *translucent = entry.translucent;
      return entry.format;
    }
  }
  return 0;
}

void WindowCompositor::setExcludedProcesses(std::span<const std::int32_t> processIds) {
  std::vector<std::int32_t> sorted(processIds.begin(), processIds.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted == excluded_) return;
  excluded_ = std::move(sorted);
  layoutStale_ = true;
}

void WindowCompositor::setArea(const CaptureArea& area) {
  if (area == area_) return;
  area_ = area;
  layoutStale_ = true;
  changed_ = true;
}

bool WindowCompositor::handleEvent(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == support_.damageEvent) {
    const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
    if (notify.drawable == root_) return false;
    for (auto entry = unsettled_.begin(); entry != unsettled_.end(); ++entry) {
      if (entry->second.drawing.id() != notify.damage) continue;
      // The report of the whole window that creating the object makes is not a drawing.
      if (!sequenceBefore(event.full_sequence, entry->second.armed)) unsettled_.erase(entry);
      return true;
    }
    const auto found = windows_.find(notify.drawable);
    if (found == windows_.end() || found->second.damage.id() != notify.damage) return true;
    const TopLevel& window = found->second;
    // Bounding-box reports: taking the damage away asks for the next change.
    xcb_damage_subtract(connection_, notify.damage, XCB_NONE, XCB_NONE);
    const CaptureArea drawn{window.bounds.x + window.border + notify.area.x,
                            window.bounds.y + window.border + notify.area.y, notify.area.width,
                            notify.area.height};
    // Outside the regions the grab of the screen shows the drawing.
    if ((painting_ == Painting::whole && !isEmpty(intersect(drawn, area_))) ||
        (painting_ == Painting::regions && touches(regions_, drawn))) {
      changed_ = true;
    }
    return true;
  }
  if (support_.shapes && type == support_.shapeEvent) {
    const auto& notify = reinterpret_cast<const xcb_shape_notify_event_t&>(event);
    noteStructureChange(notify.affected_window, event.full_sequence);
    if (const auto found = windows_.find(notify.affected_window); found != windows_.end()) {
      // Named again, with the new outline.
      found->second.picture.reset();
      found->second.pixmap.reset();
      layoutStale_ = true;
    }
    return true;
  }
  switch (type) {
    case XCB_CREATE_NOTIFY:
      return true;  // mapped later
    case XCB_MAP_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_map_notify_event_t&>(event);
      if (notify.event != root_) return false;
      noteStructureChange(notify.window, event.full_sequence);
      forget(notify.window);
      stackStale_ = true;
      return true;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
      if (notify.event != root_) return false;
      noteStructureChange(notify.window, event.full_sequence);
      forget(notify.window);
      stackStale_ = true;
      return true;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      if (notify.event != root_) return false;
      noteStructureChange(notify.window, event.full_sequence);
      forget(notify.window);
      stackStale_ = true;
      return true;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      if (notify.event != root_) return false;
      noteStructureChange(notify.window, event.full_sequence);
      if (notify.parent != root_) {
        forget(notify.window);
        // A window manager framing a client: the frame's owner is the client's.
        if (const auto frame = windows_.find(notify.parent); frame != windows_.end()) {
          frame->second.ownerKnown = false;
        }
      }
      stackStale_ = true;
      return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (notify.event != root_) return false;
      noteStructureChange(notify.window, event.full_sequence);
      if (const auto found = windows_.find(notify.window); found != windows_.end()) {
        TopLevel& window = found->second;
        // A resized window draws into a new pixmap; the named one keeps the old picture.
        const int width = notify.width + 2 * notify.border_width;
        const int height = notify.height + 2 * notify.border_width;
        if (width != window.pictureBounds.width || height != window.pictureBounds.height ||
            notify.border_width != window.pictureBorder) {
          window.picture.reset();
          window.pixmap.reset();
        }
      }
      stackStale_ = true;
      return true;
    }
    case XCB_CIRCULATE_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_circulate_notify_event_t&>(event);
      if (notify.event != root_) return false;
      noteStructureChange(notify.window, event.full_sequence);
      stackStale_ = true;
      return true;
    }
    case XCB_GRAVITY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_gravity_notify_event_t&>(event);
      if (notify.event != root_) return false;
      noteStructureChange(notify.window, event.full_sequence);
      stackStale_ = true;
      return true;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (notify.window != root_) return false;
      if (notify.atom == rootPixmap_) backgroundStale_ = true;
      return true;
    }
    default:
      return false;
  }
}

bool WindowCompositor::update() {
  if (stackStale_) readStack();
  if (backgroundStale_) readBackground();
  if (layoutStale_) layOut();
  return std::exchange(changed_, false);
}

void WindowCompositor::forget(xcb_window_t window) {
  windows_.erase(window);
  unsettled_.erase(window);
}

bool WindowCompositor::settling() const {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [window, entry] : unsettled_) {
    if (now - entry.named < kSettleTime) return true;
  }
  return false;
}

void WindowCompositor::noteStructureChange(xcb_window_t window, std::uint32_t sequence) {
  // Changes made before the list was read are in it.
  if (sequenceBefore(sequence, layoutSequence_)) return;
  const auto found = windows_.find(window);
  const bool unknown = found == windows_.end() || !found->second.ownerKnown;
  if (!unknown && !std::binary_search(watched_.begin(), watched_.end(), window)) return;
  if (!unreadChange_ || sequenceBefore(sequence, *unreadChange_)) unreadChange_ = sequence;
}

bool WindowCompositor::outdatedBefore(std::uint32_t sequence) const {
  return unreadChange_ && sequenceBefore(*unreadChange_, sequence);
}

// Either process counts: _NET_WM_PID may name a process the application sees in a namespace of
// its own, and the connection may come through a proxy.
bool WindowCompositor::leftOut(const TopLevel& window) const {
  const auto listed = [&](const std::optional<std::int32_t>& id) {
    return id && std::binary_search(excluded_.begin(), excluded_.end(), *id);
  };
  return listed(window.processId) || listed(window.creatorId);
}

void WindowCompositor::readStack() {
  xcb_connection_t* c = connection_;
  stackStale_ = false;
  layoutStale_ = true;
  const auto ownerCookie = xcb_get_selection_owner(c, compositingManager_);
  const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, root_);
  layoutSequence_ = treeCookie.sequence;
  unreadChange_.reset();
  XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
  XReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, ownerCookie, nullptr));
  blendTranslucent_ = owner && owner->owner != XCB_NONE;
  if (!tree) return;  // the connection broke: the caller finds out

  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies(static_cast<std::size_t>(count));
  std::vector<xcb_get_geometry_cookie_t> geometryCookies(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    attributeCookies[static_cast<std::size_t>(i)] = xcb_get_window_attributes(c, children[i]);
    geometryCookies[static_cast<std::size_t>(i)] = xcb_get_geometry(c, children[i]);
  }
  std::vector<xcb_window_t> stack;
  for (int i = 0; i < count; ++i) {
    XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributeCookies[static_cast<std::size_t>(i)], nullptr));
    XReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, geometryCookies[static_cast<std::size_t>(i)], nullptr));
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    const xcb_window_t id = children[i];
    const auto [entry, added] = windows_.try_emplace(id);
    TopLevel& window = entry->second;
    const int border = geometry->border_width;
    window.bounds = {geometry->x, geometry->y, geometry->width + 2 * border,
                     geometry->height + 2 * border};
    window.border = border;
    window.visual = attributes->visual;
    window.overrideRedirect = attributes->override_redirect != 0;
    if (added && support_.shapes) xcb_shape_select_input(c, id, 1);
    stack.push_back(id);
  }
  std::vector<xcb_window_t> sorted = stack;
  std::sort(sorted.begin(), sorted.end());
  std::erase_if(windows_, [&](const auto& entry) {
    return !std::binary_search(sorted.begin(), sorted.end(), entry.first);
  });
  stack_ = std::move(stack);
}

void WindowCompositor::readBackground() {
  xcb_connection_t* c = connection_;
  backgroundStale_ = false;
  changed_ = true;
  backgroundPicture_.reset();
  XReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root_, rootPixmap_, XCB_ATOM_PIXMAP, 0, 1), nullptr));
  if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4) {
    return;
  }
  const xcb_pixmap_t pixmap =
      *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(property.get()));
  XReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
  if (!geometry || geometry->depth != rootDepth_) return;
  const xcb_render_picture_t picture = xcb_generate_id(c);
  const std::uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
  XReply<xcb_generic_error_t> error(xcb_request_check(
      c, xcb_render_create_picture_checked(c, picture, pixmap, formatFor(rootVisual_, nullptr),
                                           XCB_RENDER_CP_REPEAT, &repeat)));
  // The picture holds on to the pixmap, should its owner free it.
  if (!error) backgroundPicture_ = Picture(c, picture);
}

void WindowCompositor::layOut() {
  xcb_connection_t* c = connection_;
  layoutStale_ = false;
  // The first left-out window anywhere on the screen starts the redirection, so that the windows
  // beneath it already keep their pictures when it comes into the area.
  std::optional<std::size_t> lowestLeftOut;
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    TopLevel& window = windows_.at(stack_[i]);
    if (!window.ownerKnown) resolveOwner(stack_[i], window);
    if (!lowestLeftOut && leftOut(window)) lowestLeftOut = i;
  }
  if (lowestLeftOut && !redirected_) {
    redirectTopLevels(c, root_);
    redirected_ = true;
  }
  watched_.clear();
  if (lowestLeftOut) {
    watched_.assign(stack_.begin() + static_cast<std::ptrdiff_t>(*lowestLeftOut), stack_.end());
    std::sort(watched_.begin(), watched_.end());
  }

  std::vector<Layer> layers;
  std::vector<StackedWindow> stacked;
  std::vector<xcb_window_t> named;
  layers.reserve(layers_.size() + 1);
  for (const xcb_window_t id : stack_) {
    TopLevel& window = windows_.at(id);
    if (isEmpty(intersect(window.bounds, area_))) continue;
    if (leftOut(window)) {
      window.picture.reset();
      window.pixmap.reset();
      window.damage.reset();
      stacked.push_back({window.bounds, true, false});
      continue;
    }
    if (!redirected_) continue;  // nothing left out: nothing to paint
    if (!window.picture || window.pictureBounds.width != window.bounds.width ||
        window.pictureBounds.height != window.bounds.height ||
        window.pictureBorder != window.border) {
      if (!namePicture(id, window)) continue;
      named.push_back(id);
    }
    if (!window.damage) {
      const xcb_damage_damage_t damage = xcb_generate_id(c);
      xcb_damage_create(c, damage, id, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
      window.damage = Damage(c, damage);
    }
    const Layer layer{id,
                      window.bounds,
                      window.border,
                      window.translucent && blendTranslucent_,
                      window.picture.id(),
                      window.outline.id()};
    layers.push_back(layer);
    stacked.push_back({window.bounds, false, !layer.blend && !layer.outline});
  }

  std::vector<CaptureArea> regions = leftOutRegions(stacked, area_);
  Painting painting = Painting::none;
  if (!regions.empty()) {
    const std::int64_t areaSize = std::int64_t{area_.width} * area_.height;
    painting =
        regions.size() <= kMaxRegions && totalArea(regions) * kRegionsShareDenominator <= areaSize
            ? Painting::regions
            : Painting::whole;
  }
  if (layers != layers_ || regions != regions_ || painting != painting_) changed_ = true;
  // A new pixmap holds what lay on the window: where that was a left-out window, the window is
  // not painted before its application has drawn.
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(unsettled_,
                [&](const auto& entry) { return now - entry.second.named >= kSettleTime; });
  for (const xcb_window_t id : named) {
    const TopLevel& window = windows_.at(id);
    // What lay on a window that is not left out still covers it in the picture.
    if (touches(regions, window.bounds)) {
      const xcb_damage_damage_t drawing = xcb_generate_id(c);
      xcb_damage_create(c, drawing, window.client ? window.client : id,
                        XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      const xcb_void_cookie_t armed = xcb_damage_subtract(c, drawing, XCB_NONE, XCB_NONE);
      unsettled_.insert_or_assign(id, Unsettled{now, Damage(c, drawing), armed.sequence});
    }
  }
  layers_ = std::move(layers);
  regions_ = std::move(regions);
  painting_ = painting;
}

bool WindowCompositor::namePicture(xcb_window_t id, TopLevel& window) {
  xcb_connection_t* c = connection_;
  window.picture.reset();
  window.pixmap.reset();
  window.outline.reset();
  bool translucent = false;
  const xcb_render_pictformat_t format = formatFor(window.visual, &translucent);
  if (!format) return false;
  window.pixmap = nameWindowPixmap(c, id);
  const xcb_render_picture_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, window.pixmap.id(), format, 0, nullptr);
  window.picture = Picture(c, picture);
  window.pictureBounds = window.bounds;
  window.pictureBorder = window.border;
  window.translucent = translucent;
  if (support_.shapes) {
    XReply<xcb_shape_query_extents_reply_t> extents(
        xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, id), nullptr));
    if (extents && extents->bounding_shaped) {
      // Outside its outline the pixmap holds nothing the screen shows.
      const xcb_xfixes_region_t region = xcb_generate_id(c);
      xcb_xfixes_create_region_from_window(c, region, id, XCB_SHAPE_SK_BOUNDING);
      window.outline = Region(c, region);
    }
  }
  return true;
}

std::optional<std::int32_t> WindowCompositor::creatorProcess(xcb_window_t window) {
  if (!support_.processIds) return std::nullopt;
  xcb_connection_t* c = connection_;
  const xcb_res_client_id_spec_t query{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  XReply<xcb_res_query_client_ids_reply_t> reply(
      xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &query), nullptr));
  if (!reply) return std::nullopt;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem;
       xcb_res_client_id_value_next(&ids)) {
    if (!(ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
        xcb_res_client_id_value_value_length(ids.data) < 1) {
      continue;
    }
    const std::uint32_t pid = *xcb_res_client_id_value_value(ids.data);
    if (pid > 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(pid);
    }
  }
  return std::nullopt;
}

// The owner of a top-level window is the process of its client: the window itself when nobody
// manages it, otherwise the window inside the manager's frame marked with WM_STATE. The process
// is the one the client names in _NET_WM_PID, or else the one that made the client window; the
// one that made it is kept beside.
void WindowCompositor::resolveOwner(xcb_window_t id, TopLevel& window) {
  xcb_connection_t* c = connection_;
  window.ownerKnown = true;
  if (window.overrideRedirect) {
    XReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, wmPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    window.client = id;
    window.processId = processIdValue(pid.get());
    window.creatorId = creatorProcess(id);
    if (!window.processId) window.processId = window.creatorId;
    return;
  }

  std::vector<xcb_window_t> visited;
  std::vector<xcb_window_t> level{id};
  std::optional<xcb_window_t> marked;
  std::optional<std::int32_t> markedPid;
  std::optional<std::int32_t> nearestPid;
  for (int depth = 0; depth <= kClientSearchDepth && !level.empty() && !marked; ++depth) {
    struct Asked {
      xcb_get_property_cookie_t state, pid;
      xcb_query_tree_cookie_t tree;
    };
    std::vector<Asked> asked;
    asked.reserve(level.size());
    for (const xcb_window_t w : level) {
      asked.push_back({xcb_get_property(c, 0, w, wmState_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                       xcb_get_property(c, 0, w, wmPid_, XCB_ATOM_CARDINAL, 0, 1),
                       xcb_query_tree(c, w)});
    }
    std::vector<xcb_window_t> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      XReply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, asked[i].state, nullptr));
      XReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, asked[i].pid, nullptr));
      XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, asked[i].tree, nullptr));
      const auto value = processIdValue(pid.get());
      if (state && state->type != XCB_ATOM_NONE && !marked) {
        marked = level[i];
        markedPid = value;
      }
      if (value && !nearestPid) nearestPid = value;
      if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int k = 0;
             k < count && visited.size() + level.size() + next.size() < kClientSearchWindows; ++k) {
          next.push_back(children[k]);
        }
      }
    }
    visited.insert(visited.end(), level.begin(), level.end());
    level = std::move(next);
  }

  if (marked) {
    window.client = *marked;
    window.creatorId = creatorProcess(*marked);
    window.processId = markedPid ? markedPid : window.creatorId;
    return;
  }
  if (nearestPid) {
    window.processId = nearestPid;
    return;
  }
  // Nothing marked: a window made by another client inside this one is a client the window
  // manager has not marked yet.
  const auto own = creatorProcess(id);
  window.processId = own;
  for (std::size_t i = 1; i < visited.size(); ++i) {
    const auto creator = creatorProcess(visited[i]);
    if (creator && creator != own) {
      window.processId = creator;
      return;
    }
  }
}

void WindowCompositor::prepareCanvas() {
  xcb_connection_t* c = connection_;
  const CaptureArea size{0, 0, area_.width, area_.height};
  if (canvas_ && size == canvasSize_) return;
  canvasPicture_.reset();
  canvas_.reset();
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, rootDepth_, pixmap, root_, static_cast<std::uint16_t>(size.width),
                    static_cast<std::uint16_t>(size.height));
  canvas_ = Pixmap(c, pixmap);
  const xcb_render_picture_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, pixmap, formatFor(rootVisual_, nullptr), 0, nullptr);
  canvasPicture_ = Picture(c, picture);
  canvasSize_ = size;
}

xcb_pixmap_t WindowCompositor::paint() {
  prepareCanvas();
  paintPart(area_);
  return canvas_.id();
}

xcb_pixmap_t WindowCompositor::paintRegions() {
  prepareCanvas();
  for (const CaptureArea& region : regions_) paintPart(region);
  return canvas_.id();
}

// Paints `part` (screen coordinates, inside the area) at its place on the canvas.
void WindowCompositor::paintPart(const CaptureArea& part) {
  xcb_connection_t* c = connection_;
  // A layer wholly under an opaque rectangle higher up is not painted, nor the background under
  // a window that fills the part.
  const auto covers = [&](const Layer& layer, const CaptureArea& piece) {
    return !layer.blend && !layer.outline && contains(layer.bounds, piece);
  };
  const auto hidden = [&](std::size_t index, const CaptureArea& piece) {
    for (std::size_t above = index + 1; above < layers_.size(); ++above) {
      if (covers(layers_[above], piece)) return true;
    }
    return false;
  };

  bool backgroundHidden = false;
  for (const Layer& layer : layers_) backgroundHidden = backgroundHidden || covers(layer, part);
  if (!backgroundHidden) {
    const auto x = static_cast<std::int16_t>(part.x - area_.x);
    const auto y = static_cast<std::int16_t>(part.y - area_.y);
    const auto width = static_cast<std::uint16_t>(part.width);
    const auto height = static_cast<std::uint16_t>(part.height);
    if (backgroundPicture_) {
      xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, backgroundPicture_.id(), XCB_NONE,
                           canvasPicture_.id(), static_cast<std::int16_t>(part.x),
                           static_cast<std::int16_t>(part.y), 0, 0, x, y, width, height);
    } else {
      const xcb_render_color_t black{0, 0, 0, 0xffff};
      const xcb_rectangle_t all{x, y, width, height};
      xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, canvasPicture_.id(), black, 1, &all);
    }
  }
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const Layer& layer = layers_[i];
    const CaptureArea piece = intersect(layer.bounds, part);
    if (isEmpty(piece) || hidden(i, piece)) continue;
    // The canvas is clipped to a shaped window's outline while it is painted (RENDER does not
    // clip by the source picture's clip).
    if (layer.outline) {
      xcb_xfixes_set_picture_clip_region(
          c, canvasPicture_.id(), layer.outline,
          static_cast<std::int16_t>(layer.bounds.x + layer.border - area_.x),
          static_cast<std::int16_t>(layer.bounds.y + layer.border - area_.y));
    }
    xcb_render_composite(
        c, layer.blend ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, layer.picture, XCB_NONE,
        canvasPicture_.id(), static_cast<std::int16_t>(piece.x - layer.bounds.x),
        static_cast<std::int16_t>(piece.y - layer.bounds.y), 0, 0,
        static_cast<std::int16_t>(piece.x - area_.x), static_cast<std::int16_t>(piece.y - area_.y),
        static_cast<std::uint16_t>(piece.width), static_cast<std::uint16_t>(piece.height));
    if (layer.outline) {
      xcb_xfixes_set_picture_clip_region(c, canvasPicture_.id(), XCB_NONE, 0, 0);
    }
  }
}

}  // namespace otter::platform::x11
