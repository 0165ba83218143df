// Shareable content on an X11 desktop: RandR for the displays, the window manager's EWMH client
// list for the windows.
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/screen/shareable_content.h"
#include "platform/screen/x11_capture_support.h"

namespace otter::platform {
namespace {

using x11::ConnectionPtr;
using x11::take;
using x11::XReply;

// The atoms read here, interned once per connection.
enum AtomIndex : std::size_t {
  kClientListStacking,
  kActiveWindow,
  kSupportingWmCheck,
  kCurrentDesktop,
  kWmName,
  kWmPid,
  kFrameExtents,
  kWindowType,
  kWmDesktop,
  kWmState,
  kWmStateHidden,
  kWindowOpacity,
  kUtf8String,
  kTypeNormal,
  kTypeDialog,
  kTypeSplash,
  kTypeDesktop,
  kTypeDock,
  kTypeToolbar,
  kTypeUtility,
  kTypeMenu,
  kTypeDropdownMenu,
  kTypePopupMenu,
  kTypeTooltip,
  kTypeNotification,
  kTypeCombo,
  kTypeDnd,
  kAtomCount
};

constexpr std::array<std::string_view, kAtomCount> kAtomNames = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_DESKTOP",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_OPACITY",
    "UTF8_STRING",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// Long enough for any title; longer values are cut.
constexpr std::uint32_t kMaxPropertyWords = 1 << 16;

// Text that can always be passed on as JSON: valid UTF-8 stays, each byte that does not start a
// well-formed sequence becomes U+FFFD.
std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    }
    bool ok = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      ok = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // No overlong forms, surrogates or values beyond U+10FFFF.
    ok = ok && !(length == 2 && code < 0x80) && !(length == 3 && code < 0x800) &&
         !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
         !(code >= 0xD800 && code <= 0xDFFF);
    if (ok) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// STRING properties are ISO 8859-1.
std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type = XCB_ATOM_ANY) {
  return xcb_get_property(c, 0, window, property, type, 0, kMaxPropertyWords);
}

struct Property {
  XReply<xcb_get_property_reply_t> reply;

  bool present() const { return reply && reply->type != XCB_ATOM_NONE; }
  // The value as UTF-8 text, whatever the encoding its type names.
  std::string text() const {
    if (present() && reply->type == XCB_ATOM_STRING) return latin1ToUtf8(bytes());
    return validUtf8(bytes());
  }
  std::string_view bytes() const {
    if (!present() || reply->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
  }
  // 32-bit values (CARDINAL, ATOM, WINDOW).
  std::vector<std::uint32_t> words() const {
    if (!present() || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {data, data + xcb_get_property_value_length(reply.get()) / 4};
  }
  std::optional<std::uint32_t> word() const {
    const auto values = words();
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

Property readProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  return {take<xcb_get_property_reply_t>(c, xcb_get_property_reply, cookie)};
}

// Desktop entries name applications for people; the window class is what matches them.
class DesktopEntryNames {
 public:
  std::optional<std::string> nameFor(const std::string& windowClass) {
    if (windowClass.empty()) return std::nullopt;
    if (!loaded_) load();
    const auto found = names_.find(lower(windowClass));
    if (found == names_.end()) return std::nullopt;
    return found->second;
  }

 private:
  static std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char ch) {
      return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    });
    return result;
  }

  static std::vector<std::filesystem::path> directories() {
    std::vector<std::filesystem::path> result;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home != nullptr && *home != '\0') {
      result.emplace_back(home);
    } else if (const char* userHome = std::getenv("HOME"); userHome != nullptr && *userHome) {
      result.emplace_back(std::filesystem::path(userHome) / ".local/share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
      const auto colon = list.find(':');
      const auto dir = list.substr(0, colon);
      if (!dir.empty()) result.emplace_back(std::string(dir));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    for (auto& dir : result) dir /= "applications";
    return result;
  }

  // The first entry for a class wins, as the data directories are listed by precedence.
  void load() {
    loaded_ = true;
    for (const auto& dir : directories()) {
      std::error_code error;
      for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
           it.increment(error)) {
        if (it->path().extension() != ".desktop") continue;
        readEntry(it->path());
      }
    }
  }

  void readEntry(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::string name;
    std::string wmClass;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.front() == '[') {
        if (inMainGroup) break;  // the keys read here are all in the first group
        inMainGroup = line == "[Desktop Entry]";
        continue;
      }
      if (!inMainGroup) continue;
      if (line.rfind("Name=", 0) == 0 && name.empty()) name = line.substr(5);
      if (line.rfind("StartupWMClass=", 0) == 0) wmClass = line.substr(15);
    }
    if (name.empty()) return;
    name = validUtf8(name);
    names_.emplace(lower(path.stem().string()), name);
    if (!wmClass.empty()) names_.emplace(lower(wmClass), name);
  }

  bool loaded_ = false;
  std::unordered_map<std::string, std::string> names_;
};

std::string processName(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return validUtf8(name);
}

class X11ShareableContent final : public ShareableContentSource {
 public:
  X11ShareableContent(ConnectionPtr connection, int screenNumber)
      : connection_(std::move(connection)) {
    auto* c = connection_.get();
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;

    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (std::size_t i = 0; i < kAtomCount; ++i) {
      cookies[i] = xcb_intern_atom(c, 0, kAtomNames[i].size(), kAtomNames[i].data());
    }
    for (std::size_t i = 0; i < kAtomCount; ++i) {
      auto reply = take<xcb_intern_atom_reply_t>(c, xcb_intern_atom_reply, cookies[i]);
      atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr != nullptr && randr->present) {
      auto version = take<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version_reply,
                                                           xcb_randr_query_version(c, 1, 5));
      if (version) {
        randrVersion_ = static_cast<int>(version->major_version * 100 + version->minor_version);
      }
    }
  }

  std::optional<ShareableContent> content() const override {
    if (xcb_connection_has_error(connection_.get())) return std::nullopt;
    ShareableContent result;
    result.displays = displays();
    result.windows = windows();
    std::set<std::int32_t> seen;
    for (const auto& window : result.windows) {
      if (window.owningApplication && seen.insert(window.owningApplication->processID).second) {
        result.applications.push_back(*window.owningApplication);
      }
    }
    if (xcb_connection_has_error(connection_.get())) return std::nullopt;
    return result;
  }

  std::optional<Rect> windowBounds(std::uint32_t windowID) const override {
    auto* c = connection_.get();
    const auto geometryCookie = xcb_get_geometry(c, windowID);
    const auto translateCookie = xcb_translate_coordinates(c, windowID, root_, 0, 0);
    const auto extentsCookie = askProperty(c, windowID, atoms_[kFrameExtents], XCB_ATOM_CARDINAL);
    auto geometry = take<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, geometryCookie);
    auto origin = take<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply,
                                                          translateCookie);
    const auto extents = readProperty(c, extentsCookie);
    if (!geometry || !origin) return std::nullopt;
    return frameOf(*geometry, *origin, extents.words());
  }

  bool activateApplication(std::int32_t processID) override {
    auto* c = connection_.get();
    const auto stacking =
        readProperty(c, askProperty(c, root_, atoms_[kClientListStacking], XCB_ATOM_WINDOW));
    const auto clients = stacking.words();
    std::vector<xcb_get_property_cookie_t> pidCookies;
    pidCookies.reserve(clients.size());
    for (const auto client : clients) {
      pidCookies.push_back(askProperty(c, client, atoms_[kWmPid], XCB_ATOM_CARDINAL));
    }
    std::optional<xcb_window_t> topMost;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const auto pid = readProperty(c, pidCookies[i]).word();
      if (pid && static_cast<std::int32_t>(*pid) == processID) topMost = clients[i];
    }
    if (!topMost) return false;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *topMost;
    message.type = atoms_[kActiveWindow];
    message.data.data32[0] = 2;  // a request from a pager-like tool, honoured without questions
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    return true;
  }

  std::uint32_t mainDisplayID() const override {
    auto* c = connection_.get();
    if (randrVersion_ >= 103) {
      auto primary = take<xcb_randr_get_output_primary_reply_t>(
          c, xcb_randr_get_output_primary_reply, xcb_randr_get_output_primary(c, root_));
      if (primary && primary->output != XCB_NONE) return primary->output;
    }
    // Without a primary output (Xvfb has none unless told), the first output is the main one.
    if (const auto outputs = activeOutputs(); !outputs.empty()) return outputs.front().id;
    const auto all = displays();
    return all.empty() ? 0 : all.front().displayID;
  }

 private:
  struct Output {
    std::uint32_t id = 0;
    std::string name;
    Rect bounds;
  };

  // Outputs that show a picture, with the area of the screen they show.
  std::vector<Output> activeOutputs() const {
    std::vector<Output> result;
    if (randrVersion_ < 103) return result;
    auto* c = connection_.get();
    auto resources = take<xcb_randr_get_screen_resources_current_reply_t>(
        c, xcb_randr_get_screen_resources_current_reply,
        xcb_randr_get_screen_resources_current(c, root_));
    if (!resources) return result;
    const auto* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    for (int i = 0; i < count; ++i) {
      cookies.push_back(xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp));
    }
    for (int i = 0; i < count; ++i) {
      auto info =
          take<xcb_randr_get_output_info_reply_t>(c, xcb_randr_get_output_info_reply, cookies[i]);
      if (!info || info->crtc == XCB_NONE) continue;
      auto crtc = take<xcb_randr_get_crtc_info_reply_t>(
          c, xcb_randr_get_crtc_info_reply,
          xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp));
      if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) continue;
      const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
      result.push_back({outputs[i],
                        std::string(name, xcb_randr_get_output_info_name_length(info.get())),
                        {static_cast<double>(crtc->x), static_cast<double>(crtc->y),
                         static_cast<double>(crtc->width), static_cast<double>(crtc->height)}});
    }
    return result;
  }

  std::string atomName(xcb_atom_t atom) const {
    auto* c = connection_.get();
    auto reply =
        take<xcb_get_atom_name_reply_t>(c, xcb_get_atom_name_reply, xcb_get_atom_name(c, atom));
    if (!reply) return {};
    return {xcb_get_atom_name_name(reply.get()),
            static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
  }

  std::vector<DisplayInfo> displays() const {
    std::vector<DisplayInfo> result;
    const auto outputs = activeOutputs();
    if (randrVersion_ >= 105) {
      auto* c = connection_.get();
      auto monitors = take<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors_reply,
                                                           xcb_randr_get_monitors(c, root_, 1));
      if (monitors) {
        std::set<std::uint32_t> usedIDs;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
          const auto& monitor = *it.data;
          if (monitor.width == 0 || monitor.height == 0) continue;
          DisplayInfo display;
          display.name = atomName(monitor.name);
          display.bounds = {static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                            static_cast<double>(monitor.width),
                            static_cast<double>(monitor.height)};
          // Points are pixels: a monitor shows its area of the screen one to one.
          display.modePixels = PixelSize{monitor.width, monitor.height};
          const auto* ids = xcb_randr_monitor_info_outputs(it.data);
          for (int i = 0; i < xcb_randr_monitor_info_outputs_length(it.data); ++i) {
            if (!usedIDs.contains(ids[i])) {
              display.displayID = ids[i];
              break;
            }
          }
          // A monitor made without an output is known by its name.
          if (display.displayID == 0) display.displayID = monitor.name;
          if (!usedIDs.insert(display.displayID).second) continue;
          result.push_back(std::move(display));
        }
        if (!result.empty()) return result;
      }
    }
    for (const auto& output : outputs) {
      DisplayInfo display;
      display.displayID = output.id;
      display.name = output.name;
      display.bounds = output.bounds;
      display.modePixels = PixelSize{static_cast<std::int64_t>(output.bounds.width),
                                     static_cast<std::int64_t>(output.bounds.height)};
      result.push_back(std::move(display));
    }
    if (result.empty()) {
      // Without RandR the whole screen is the one display.
      auto* c = connection_.get();
      auto geometry =
          take<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, xcb_get_geometry(c, root_));
      if (geometry) {
        DisplayInfo display;
        display.displayID = root_;
        display.name = "screen";
        display.bounds = {0, 0, static_cast<double>(geometry->width),
                          static_cast<double>(geometry->height)};
        display.modePixels = PixelSize{geometry->width, geometry->height};
        result.push_back(std::move(display));
      }
    }
    return result;
  }

  static Rect frameOf(const xcb_get_geometry_reply_t& geometry,
                      const xcb_translate_coordinates_reply_t& origin,
                      const std::vector<std::uint32_t>& extents) {
    // The translated origin is inside the border; the frame starts at the border's outer edge.
    const double border = geometry.border_width;
    Rect frame{origin.dst_x - border, origin.dst_y - border, geometry.width + 2 * border,
               geometry.height + 2 * border};
    if (extents.size() >= 4) {
      const double left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
      frame.x -= left;
      frame.y -= top;
      frame.width += left + right;
      frame.height += top + bottom;
    }
    return frame;
  }

  std::int32_t layerOf(const std::vector<std::uint32_t>& types) const {
    // The first type the window manager knows decides; no type means an ordinary window.
    for (const auto type : types) {
      const auto is = [&](AtomIndex index) {
        return atoms_[index] != XCB_ATOM_NONE && type == atoms_[index];
      };
      if (is(kTypeNormal) || is(kTypeDialog) || is(kTypeSplash)) return kNormalWindowLayer;
      if (is(kTypeDesktop)) return kDesktopWindowLayer;
      if (is(kTypeDock)) return kDockWindowLayer;
      if (is(kTypeToolbar) || is(kTypeUtility)) return kFloatingWindowLayer;
      if (is(kTypeMenu)) return kMainMenuWindowLayer;
      if (is(kTypeNotification) || is(kTypeTooltip)) return kNotificationWindowLayer;
      if (is(kTypeDropdownMenu) || is(kTypePopupMenu) || is(kTypeCombo) || is(kTypeDnd)) {
        return kPopUpMenuWindowLayer;
      }
    }
    return kNormalWindowLayer;
  }

  std::vector<WindowInfo> windows() const {
    auto* c = connection_.get();
    const auto currentDesktopCookie =
        askProperty(c, root_, atoms_[kCurrentDesktop], XCB_ATOM_CARDINAL);
    const auto stacking =
        readProperty(c, askProperty(c, root_, atoms_[kClientListStacking], XCB_ATOM_WINDOW));
    const auto currentDesktop = readProperty(c, currentDesktopCookie).word();
    auto clients = stacking.words();
    std::reverse(clients.begin(), clients.end());

    // Ask everything first and collect the answers afterwards: one round trip for the list.
    struct Cookies {
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_geometry_cookie_t geometry;
      xcb_translate_coordinates_cookie_t origin;
      xcb_get_property_cookie_t netName, name, windowClass, pid, extents, type, desktop, state,
          opacity;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(clients.size());
    for (const auto window : clients) {
      cookies.push_back({
          xcb_get_window_attributes(c, window),
          xcb_get_geometry(c, window),
          xcb_translate_coordinates(c, window, root_, 0, 0),
          askProperty(c, window, atoms_[kWmName], atoms_[kUtf8String]),
          askProperty(c, window, XCB_ATOM_WM_NAME),
          askProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
          askProperty(c, window, atoms_[kWmPid], XCB_ATOM_CARDINAL),
          askProperty(c, window, atoms_[kFrameExtents], XCB_ATOM_CARDINAL),
          askProperty(c, window, atoms_[kWindowType], XCB_ATOM_ATOM),
          askProperty(c, window, atoms_[kWmDesktop], XCB_ATOM_CARDINAL),
          askProperty(c, window, atoms_[kWmState], XCB_ATOM_ATOM),
          askProperty(c, window, atoms_[kWindowOpacity], XCB_ATOM_CARDINAL),
      });
    }

    DesktopEntryNames desktopEntries;
    std::map<std::int32_t, ApplicationInfo> applications;
    std::vector<WindowInfo> result;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const auto& asked = cookies[i];
      auto attributes = take<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply,
                                                                asked.attributes);
      auto geometry = take<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, asked.geometry);
      auto origin =
          take<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply, asked.origin);
      const auto netName = readProperty(c, asked.netName);
      const auto name = readProperty(c, asked.name);
      const auto windowClass = readProperty(c, asked.windowClass);
      const auto pid = readProperty(c, asked.pid).word();
      const auto extents = readProperty(c, asked.extents);
      const auto types = readProperty(c, asked.type);
      const auto desktop = readProperty(c, asked.desktop).word();
      const auto states = readProperty(c, asked.state).words();
      const auto opacity = readProperty(c, asked.opacity).word();
      // Gone since the list was read.
      if (!attributes || !geometry || !origin) continue;

      WindowInfo window;
      window.windowID = clients[i];
      window.title = netName.text();
      if (window.title.empty()) window.title = name.text();
      window.frame = frameOf(*geometry, *origin, extents.words());
      window.layer = layerOf(types.words());
      const bool onCurrentDesktop =
          !desktop || !currentDesktop || *desktop == kAllDesktops || *desktop == *currentDesktop;
      const bool hidden =
          std::find(states.begin(), states.end(), atoms_[kWmStateHidden]) != states.end();
      window.onScreen =
          attributes->map_state == XCB_MAP_STATE_VIEWABLE && onCurrentDesktop && !hidden;
      if (opacity) window.alpha = static_cast<double>(*opacity) / 0xFFFFFFFFu;

      if (pid && *pid > 0 && *pid <= 0x7FFFFFFF) {
        const auto processID = static_cast<std::int32_t>(*pid);
        auto known = applications.find(processID);
        if (known == applications.end()) {
          ApplicationInfo application;
          application.processID = processID;
          // WM_CLASS holds the instance name and then the class name, each NUL-terminated.
          const auto classBytes = windowClass.bytes();
          const auto split = classBytes.find('\0');
          if (split != std::string_view::npos) {
            auto className = classBytes.substr(split + 1);
            className = className.substr(0, className.find('\0'));
            application.bundleIdentifier = latin1ToUtf8(className);
          }
          if (auto entryName = desktopEntries.nameFor(application.bundleIdentifier)) {
            application.applicationName = std::move(*entryName);
          } else if (!application.bundleIdentifier.empty()) {
            application.applicationName = application.bundleIdentifier;
          } else {
            application.applicationName = processName(processID);
          }
          known = applications.emplace(processID, std::move(application)).first;
        }
        window.owningApplication = known->second;
      }
      result.push_back(std::move(window));
    }
    return result;
  }

  ConnectionPtr connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::array<xcb_atom_t, kAtomCount> atoms_{};
  int randrVersion_ = 0;  // major * 100 + minor; 0 without RandR
};

}  // namespace

std::variant<std::unique_ptr<ShareableContentSource>, std::string> connectShareableContent(
    const std::optional<std::string>& displayName) {
  int screenNumber = 0;
  ConnectionPtr connection(
      xcb_connect(displayName ? displayName->c_str() : nullptr, &screenNumber));
  if (!connection || xcb_connection_has_error(connection.get())) {
    const char* shown = displayName ? displayName->c_str() : std::getenv("DISPLAY");
    if (shown == nullptr || *shown == '\0')
      return std::string("X 디스플레이가 지정되지 않았습니다");
    return "X 디스플레이 " + std::string(shown) + "에 연결할 수 없습니다";
  }
  return std::make_unique<X11ShareableContent>(std::move(connection), screenNumber);
}

}  // namespace otter::platform
