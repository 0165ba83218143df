// Window pictures on an X display: thumbnails from the COMPOSITE pixmap of each client's
// top-level window (the window manager's frame), icons from _NET_WM_ICON. Both are scaled by
// libswscale in premultiplied alpha, so that transparent pixels lend no colour to their
// neighbours, and handed out with straight alpha.
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

#include "platform/codec/ffmpeg_support.h"
#include "platform/screen/window_pictures.h"
#include "platform/screen/x11_capture_support.h"
#include "platform/screen/x11_window_compositor.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace otter::platform {
namespace {

using x11::ConnectionPtr;
using x11::take;
using x11::XReply;

// The largest side asked for, read from the server or given to libswscale.
constexpr int kMaxSide = 16384;
// Reparenting window managers nest a client a few windows deep; the bound only stops a loop.
constexpr int kMaxAncestors = 32;
// _NET_WM_ICON is read up to 16 MiB; real icon sets stay far below.
constexpr std::uint32_t kMaxIconWords = 1u << 22;
constexpr std::uint32_t kMaxIconSide = 4096;

// Where a visual keeps its 8-bit channels in a 32-bit pixel.
struct PixelLayout {
  xcb_visualid_t visual = 0;
  std::uint8_t depth = 0;
  int red = 0, green = 0, blue = 0;  // shifts
  int alpha = -1;                    // shift; -1 when the pixels carry none
};

// The shift of an 8-bit channel mask, or -1 when the mask is not 8 adjacent bits.
int channelShift(std::uint32_t mask) {
  if (std::popcount(mask) != 8) return -1;
  const int shift = std::countr_zero(mask);
  return (mask >> shift) == 0xff ? shift : -1;
}

std::uint8_t premultiply(std::uint8_t colour, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

void unpremultiply(RgbaPicture& picture) {
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    std::uint8_t* pixel = picture.pixels.data() + i;
    const unsigned alpha = pixel[3];
    if (alpha == 255) continue;
    for (int k = 0; k < 3; ++k) {
      pixel[k] = alpha == 0 ? 0
                            : static_cast<std::uint8_t>(
                                  std::min<unsigned>(255, (pixel[k] * 255u + alpha / 2) / alpha));
    }
  }
}

// Scales a picture with premultiplied alpha to width x height, still premultiplied.
std::optional<RgbaPicture> scalePremultiplied(const RgbaPicture& source, int width, int height) {
  if (source.width == width && source.height == height) return source;
  ffmpeg::silenceLogging();
  // Full chroma on both sides: RGB goes through libswscale's YUV stage, which would otherwise
  // halve the colour resolution.
  const ffmpeg::ScalerPtr scaler(
      sws_getContext(source.width, source.height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGBA,
                     SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND,
                     nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  RgbaPicture scaled(width, height);
  const std::uint8_t* const sourcePlanes[4] = {source.pixels.data(), nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {source.width * 4, 0, 0, 0};
  std::uint8_t* const planes[4] = {scaled.pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {width * 4, 0, 0, 0};
  if (sws_scale(scaler.get(), sourcePlanes, sourceStrides, 0, source.height, planes, strides) !=
      height) {
    return std::nullopt;
  }
  return scaled;
}

// One image of a _NET_WM_ICON property: its size and where its pixels start, in words.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t offset = 0;
};

// The images of the property, or nothing when any of them claims more than the property holds.
std::optional<std::vector<IconImage>> iconImages(std::span<const std::uint32_t> words) {
  std::vector<IconImage> images;
  std::size_t at = 0;
  while (at < words.size()) {
    if (words.size() - at < 2) return std::nullopt;
    const std::uint32_t width = words[at];
    const std::uint32_t height = words[at + 1];
    if (width == 0 || height == 0 || width > kMaxIconSide || height > kMaxIconSide) {
      return std::nullopt;
    }
    const std::size_t count = std::size_t{width} * height;
    if (words.size() - at - 2 < count) return std::nullopt;
    images.push_back({width, height, at + 2});
    at += 2 + count;
  }
  if (images.empty()) return std::nullopt;
  return images;
}

// The smallest image at least `size` on its longer side, else the largest.
const IconImage& nearestIcon(const std::vector<IconImage>& images, int size) {
  const auto side = [](const IconImage& image) { return std::max(image.width, image.height); };
  const auto area = [](const IconImage& image) { return std::size_t{image.width} * image.height; };
  const IconImage* best = &images.front();
  for (const IconImage& image : images) {
    const bool bestFits = side(*best) >= static_cast<std::uint32_t>(size);
    const bool fits = side(image) >= static_cast<std::uint32_t>(size);
    const bool better = fits != bestFits ? fits
                        : fits           ? area(image) < area(*best)
                                         : area(image) > area(*best);
    if (better) best = &image;
  }
  return *best;
}

// An icon image as RGBA; premultiplied when it is to be scaled.
RgbaPicture iconPicture(std::span<const std::uint32_t> argb, int width, int height,
                        bool premultiplied) {
  RgbaPicture icon(width, height);
  for (std::size_t i = 0; i < argb.size() && i * 4 < icon.pixels.size(); ++i) {
    const std::uint32_t pixel = argb[i];
    const auto alpha = static_cast<std::uint8_t>(pixel >> 24);
    std::uint8_t* out = icon.pixels.data() + i * 4;
    for (int k = 0; k < 3; ++k) {
      const auto colour = static_cast<std::uint8_t>(pixel >> (16 - 8 * k));
      out[k] = premultiplied ? premultiply(colour, alpha) : colour;
    }
    out[3] = alpha;
  }
  return icon;
}

class X11WindowPictures final : public WindowPictures {
 public:
  X11WindowPictures(ConnectionPtr connection, int screenNumber)
      : connection_(std::move(connection)) {
    xcb_connection_t* c = connection_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    bigEndian_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    readLayouts(*setup, *screens.data);
    composite_ = x11::canNameWindowPixmaps(c);
    const std::string_view name = "_NET_WM_ICON";
    const auto atom = take<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom_reply, xcb_intern_atom(c, 0, name.size(), name.data()));
    icon_ = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::optional<RgbaPicture> windowContent(std::uint32_t windowID, int width, int height) override {
    if (!composite_ || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
      return std::nullopt;
    }
    xcb_connection_t* c = connection_.get();
    // Redirected once, before the first pixmap is named, for as long as the connection lives.
    std::call_once(redirected_, [&] {
      x11::redirectTopLevels(c, root_);
      x11::roundTrip(c);
    });
    const auto client = take<xcb_get_window_attributes_reply_t>(
        c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, windowID));
    if (!client || client->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    const auto topLevel = topLevelOf(windowID);
    if (!topLevel) return std::nullopt;
    const auto attributes = take<xcb_get_window_attributes_reply_t>(
        c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, *topLevel));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    const PixelLayout* layout = layoutOf(attributes->visual);
    if (!layout) return std::nullopt;

    const x11::WindowPixmap pixmap = x11::nameWindowPixmap(c, *topLevel);
    // Fails when the window went away since: then the naming failed too.
    const auto geometry =
        take<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, xcb_get_geometry(c, pixmap.id()));
    std::optional<RgbaPicture> content;
    if (geometry && geometry->depth == layout->depth && geometry->width <= kMaxSide &&
        geometry->height <= kMaxSide) {
      content = readPixmap(pixmap.id(), geometry->width, geometry->height, *layout);
    }
    dropQueuedErrors();
    if (!content) return std::nullopt;
    auto scaled = scalePremultiplied(*content, width, height);
    if (!scaled) return std::nullopt;
    if (layout->alpha < 0) {
      for (std::size_t i = 3; i < scaled->pixels.size(); i += 4) scaled->pixels[i] = 255;
    } else {
      unpremultiply(*scaled);
    }
    return scaled;
  }

  std::optional<RgbaPicture> windowIcon(std::uint32_t windowID, int size) override {
    if (size < 1 || size > kMaxSide || icon_ == XCB_ATOM_NONE) return std::nullopt;
    xcb_connection_t* c = connection_.get();
    const auto property = take<xcb_get_property_reply_t>(
        c, xcb_get_property_reply,
        xcb_get_property(c, 0, windowID, icon_, XCB_ATOM_CARDINAL, 0, kMaxIconWords));
    if (!property || property->type != XCB_ATOM_CARDINAL || property->format != 32) {
      return std::nullopt;
    }
    const int bytes = xcb_get_property_value_length(property.get());
    if (bytes <= 0) return std::nullopt;
    const std::span<const std::uint32_t> words(
        static_cast<const std::uint32_t*>(xcb_get_property_value(property.get())),
        static_cast<std::size_t>(bytes) / 4);
    const auto images = iconImages(words);
    if (!images) return std::nullopt;
    const IconImage& image = nearestIcon(*images, size);
    const auto argb = words.subspan(image.offset, std::size_t{image.width} * image.height);
    if (image.width == static_cast<std::uint32_t>(size) &&
        image.height == static_cast<std::uint32_t>(size)) {
      return iconPicture(argb, size, size, false);
    }

    const RgbaPicture premultiplied =
        iconPicture(argb, static_cast<int>(image.width), static_cast<int>(image.height), true);
    // An icon that is not square keeps its shape, centred on a transparent square.
    const double scale = static_cast<double>(size) / std::max(image.width, image.height);
    const int width = std::clamp(static_cast<int>(image.width * scale + 0.5), 1, size);
    const int height = std::clamp(static_cast<int>(image.height * scale + 0.5), 1, size);
    auto scaled = scalePremultiplied(premultiplied, width, height);
    if (!scaled) return std::nullopt;
    RgbaPicture icon(size, size);
    const int left = (size - width) / 2;
    const int top = (size - height) / 2;
    for (int y = 0; y < height; ++y) {
      std::copy_n(scaled->row(y), static_cast<std::size_t>(width) * 4,
                  icon.row(top + y) + left * 4);
    }
    unpremultiply(icon);
    return icon;
  }

 private:
  // The layouts of the screen's true-colour visuals whose pixels are 32 bits of 8-bit channels.
  void readLayouts(const xcb_setup_t& setup, const xcb_screen_t& screen) {
    std::vector<std::uint8_t> wordDepths;
    for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem;
         xcb_format_next(&formats)) {
      if (formats.data->bits_per_pixel == 32) wordDepths.push_back(formats.data->depth);
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem;
         xcb_depth_next(&depths)) {
      const std::uint8_t depth = depths.data->depth;
      if (depth != 24 && depth != 32) continue;
      if (std::find(wordDepths.begin(), wordDepths.end(), depth) == wordDepths.end()) continue;
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
           xcb_visualtype_next(&visuals)) {
        const xcb_visualtype_t& visual = *visuals.data;
        if (visual._class != XCB_VISUAL_CLASS_TRUE_COLOR &&
            visual._class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
          continue;
        }
        PixelLayout layout{visual.visual_id, depth, channelShift(visual.red_mask),
                           channelShift(visual.green_mask), channelShift(visual.blue_mask)};
        if (layout.red < 0 || layout.green < 0 || layout.blue < 0) continue;
        if (depth == 32) {
          // The bits no colour uses hold alpha, premultiplied as RENDER has it.
          layout.alpha = channelShift(~(visual.red_mask | visual.green_mask | visual.blue_mask));
          if (layout.alpha < 0) continue;
        }
        layouts_.push_back(layout);
      }
    }
  }

  const PixelLayout* layoutOf(xcb_visualid_t visual) const {
    const auto found =
        std::find_if(layouts_.begin(), layouts_.end(),
                     [&](const PixelLayout& layout) { return layout.visual == visual; });
    return found == layouts_.end() ? nullptr : &*found;
  }

  // The child of the root that holds `window` (the window itself when nobody reparented it).
  std::optional<xcb_window_t> topLevelOf(xcb_window_t window) const {
    xcb_connection_t* c = connection_.get();
    for (int i = 0; i < kMaxAncestors; ++i) {
      const auto tree =
          take<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, xcb_query_tree(c, window));
      if (!tree) return std::nullopt;
      if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
        if (tree->root != root_) return std::nullopt;  // another screen's, never redirected
        return window;
      }
      window = tree->parent;
    }
    return std::nullopt;
  }

  // The pixmap's pixels as premultiplied RGBA; opaque when the layout has no alpha.
  std::optional<RgbaPicture> readPixmap(xcb_pixmap_t pixmap, int width, int height,
                                        const PixelLayout& layout) const {
    if (width < 1 || height < 1) return std::nullopt;
    xcb_connection_t* c = connection_.get();
    const auto image = take<xcb_get_image_reply_t>(
        c, xcb_get_image_reply,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u));
    if (!image || image->depth != layout.depth) return std::nullopt;
    const int length = xcb_get_image_data_length(image.get());
    // 32-bit pixels pad every row to a whole number of words already.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (length < 0 ||
        static_cast<std::size_t>(length) < stride * static_cast<std::size_t>(height)) {
      return std::nullopt;
    }
    const std::uint8_t* data = xcb_get_image_data(image.get());
    RgbaPicture picture(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* in = data + i * 4;
      const std::uint32_t pixel = bigEndian_
                                      ? (std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 |
                                         std::uint32_t{in[2]} << 8 | in[3])
                                      : (std::uint32_t{in[3]} << 24 | std::uint32_t{in[2]} << 16 |
                                         std::uint32_t{in[1]} << 8 | in[0]);
      std::uint8_t* out = picture.pixels.data() + i * 4;
      out[0] = static_cast<std::uint8_t>(pixel >> layout.red);
      out[1] = static_cast<std::uint8_t>(pixel >> layout.green);
      out[2] = static_cast<std::uint8_t>(pixel >> layout.blue);
      out[3] = layout.alpha < 0 ? 255 : static_cast<std::uint8_t>(pixel >> layout.alpha);
    }
    return picture;
  }

  // The connection selects no events, so all it queues are the errors of unchecked requests (a
  // pixmap named for a window that went away, and freeing it).
  void dropQueuedErrors() const {
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_.get())) {
      std::free(event);
    }
  }

  ConnectionPtr connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t icon_ = XCB_ATOM_NONE;
  bool bigEndian_ = false;
  bool composite_ = false;
  std::vector<PixelLayout> layouts_;
  std::once_flag redirected_;
};

}  // namespace

std::unique_ptr<WindowPictures> connectWindowPictures(
    const std::optional<std::string>& displayName) {
  int screenNumber = 0;
  ConnectionPtr connection(
      xcb_connect(displayName ? displayName->c_str() : nullptr, &screenNumber));
  if (!connection || xcb_connection_has_error(connection.get())) return nullptr;
  return std::make_unique<X11WindowPictures>(std::move(connection), screenNumber);
}

}  // namespace otter::platform
