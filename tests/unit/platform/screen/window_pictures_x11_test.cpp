// Window thumbnails and icons on a private X server with a window manager.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/window_pictures.h"
#include "tests/support/x_server_suite.h"
#include "tests/support/x_test_server.h"

namespace otter::platform {
namespace {

using namespace std::chrono_literals;
using otter::testing::eventually;
using otter::testing::findProgram;
using otter::testing::roundTrip;
using otter::testing::TestClient;
using otter::testing::XReply;
using otter::testing::XServer;

using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint32_t kRed = 0xd02020;
constexpr std::uint32_t kGreen = 0x20b040;

Rgba opaque(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb), 255};
}

Rgba pixelAt(const RgbaPicture& picture, int x, int y) {
  const std::uint8_t* p = picture.row(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

bool near(const Rgba& a, const Rgba& b, int tolerance) {
  for (std::size_t k = 0; k < 4; ++k) {
    if (std::abs(int{a[k]} - int{b[k]}) > tolerance) return false;
  }
  return true;
}

std::string describe(const Rgba& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
         std::to_string(c[3]);
}

// One _NET_WM_ICON image: width, height, then ARGB pixels.
std::vector<std::uint32_t> iconImage(std::uint32_t width, std::uint32_t height,
                                     const std::vector<std::uint32_t>& argb) {
  std::vector<std::uint32_t> words{width, height};
  words.insert(words.end(), argb.begin(), argb.end());
  return words;
}

// A 16 x 16 blue icon: its top four rows transparent (with a colour that must not show), the
// next two at half alpha.
std::vector<std::uint32_t> smallIconPixels() {
  std::vector<std::uint32_t> argb(16 * 16, 0xff2040e0);
  for (std::size_t i = 0; i < 4 * 16; ++i) argb[i] = 0x0000ff00;
  for (std::size_t i = 4 * 16; i < 6 * 16; ++i) argb[i] = 0x802040e0;
  return argb;
}
constexpr std::uint32_t kSmallIconColour = 0x2040e0;

// A 48 x 48 red icon whose left third is transparent green.
std::vector<std::uint32_t> largeIconPixels() {
  std::vector<std::uint32_t> argb(48 * 48, 0xffe03020);
  for (std::size_t y = 0; y < 48; ++y) {
    for (std::size_t x = 0; x < 16; ++x) argb[y * 48 + x] = 0x0000ff00;
  }
  return argb;
}
constexpr std::uint32_t kLargeIconColour = 0xe03020;

class WindowPicturesX11Test : public otter::testing::XServerSuite<WindowPicturesX11Test> {
 public:
  static otter::testing::XServerOptions serverOptions() { return {.windowManager = true}; }

 protected:
  void SetUp() override {
    if (!findProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NE(server_, nullptr) << startError_;
    pictures_ = connectWindowPictures(server_->display());
    ASSERT_NE(pictures_, nullptr);
    client_ = std::make_unique<TestClient>(server_->display());
    ASSERT_TRUE(client_->ok());
  }

  void TearDown() override {
    if (!client_) return;
    for (const auto window : made_) xcb_destroy_window(c(), window);
    roundTrip(c());
  }

  xcb_connection_t* c() const { return client_->connection(); }

  // An unmapped window of its own, for properties only.
  xcb_window_t bareWindow() {
    const xcb_window_t window = xcb_generate_id(c());
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, client_->root(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    made_.push_back(window);
    return window;
  }

  xcb_window_t windowWithIcon(const std::vector<std::uint32_t>& words, std::uint8_t format = 32) {
    const xcb_window_t window = bareWindow();
    const auto count = static_cast<std::uint32_t>(words.size() * 4 / (format / 8));
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, client_->atom("_NET_WM_ICON"),
                        XCB_ATOM_CARDINAL, format, count, words.data());
    roundTrip(c());
    return window;
  }

  // A window of one colour that asks to be at (x, y); returns once the window manager has
  // framed and shown it.
  xcb_window_t shownWindow(int x, int y, int width, int height, std::uint32_t colour) {
    const xcb_window_t window = xcb_generate_id(c());
    const std::uint32_t values[] = {colour};
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, client_->root(),
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      values);
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize: the window manager keeps the place
    hints[1] = static_cast<std::uint32_t>(x);
    hints[2] = static_cast<std::uint32_t>(y);
    hints[3] = static_cast<std::uint32_t>(width);
    hints[4] = static_cast<std::uint32_t>(height);
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(c(), window);
    made_.push_back(window);
    roundTrip(c());
    EXPECT_TRUE(eventually([&] { return framed(window) && viewable(window); }))
        << "window " << window << " was not shown";
    return window;
  }

  bool framed(xcb_window_t window) {
    const XReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c(), xcb_query_tree(c(), window), nullptr));
    return tree && tree->parent != client_->root();
  }

  bool viewable(xcb_window_t window) {
    const XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // What the screen shows at the centre of the window's inside.
  std::optional<std::uint32_t> onScreenAtCentre(xcb_window_t window) {
    const XReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c(), xcb_get_geometry(c(), window), nullptr));
    const XReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c(), xcb_translate_coordinates(c(), window, client_->root(), 0, 0), nullptr));
    if (!geometry || !origin) return std::nullopt;
    const XReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c(),
        xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, client_->root(),
                      static_cast<std::int16_t>(origin->dst_x + geometry->width / 2),
                      static_cast<std::int16_t>(origin->dst_y + geometry->height / 2), 1, 1, ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    const std::uint8_t* bgrx = xcb_get_image_data(image.get());
    return std::uint32_t{bgrx[2]} << 16 | std::uint32_t{bgrx[1]} << 8 | bgrx[0];
  }

  // Two windows, the green one over most of the red one, as the screen shows them.
  std::pair<xcb_window_t, xcb_window_t> redUnderGreen() {
    const xcb_window_t red = shownWindow(100, 100, 300, 200, kRed);
    const xcb_window_t green = shownWindow(80, 60, 400, 300, kGreen);
    EXPECT_TRUE(eventually([&] { return onScreenAtCentre(red) == kGreen; }))
        << "the green window does not cover the red one";
    return {red, green};
  }

  // The picture holds `colour` around its centre (only there in a tiny one, whose edge pixels
  // mix in the frame).
  static void expectColourAtCentre(const RgbaPicture& picture, std::uint32_t colour) {
    const int reach = std::min(2, std::min(picture.width, picture.height) / 4);
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        const Rgba got = pixelAt(picture, picture.width / 2 + dx, picture.height / 2 + dy);
        EXPECT_TRUE(near(got, opaque(colour), 4))
            << describe(got) << " at centre offset " << dx << "," << dy;
      }
    }
  }

  std::unique_ptr<WindowPictures> pictures_;
  std::unique_ptr<TestClient> client_;
  std::vector<xcb_window_t> made_;
};

TEST(WindowPicturesConnectTest, UnreachableDisplayGivesNothing) {
  EXPECT_EQ(connectWindowPictures(std::string("otter-no-such-host/unix:4093")), nullptr);
}

TEST(WindowPicturesWithoutCompositeTest, GivesIconsButNoContent) {
  if (!findProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  std::string error;
  const auto server = XServer::start({.extraArguments = {"-extension", "Composite"}}, error);
  ASSERT_NE(server, nullptr) << error;
  TestClient client(server->display());
  ASSERT_TRUE(client.ok());
  const xcb_window_t window = client.create({});
  const auto icon = iconImage(16, 16, smallIconPixels());
  xcb_change_property(client.connection(), XCB_PROP_MODE_REPLACE, window,
                      client.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                      static_cast<std::uint32_t>(icon.size()), icon.data());
  roundTrip(client.connection());
  const auto pictures = connectWindowPictures(server->display());
  ASSERT_NE(pictures, nullptr);
  EXPECT_FALSE(pictures->windowContent(window, 64, 48));
  EXPECT_TRUE(pictures->windowIcon(window, 16));
}

TEST_F(WindowPicturesX11Test, CoveredWindowShowsItsOwnContentAtTheSizeAsked) {
  const auto [red, green] = redUnderGreen();
  struct Case {
    xcb_window_t window;
    std::uint32_t colour;
    int width, height;
  };
  for (const Case& each : {Case{red, kRed, 150, 100}, Case{red, kRed, 640, 480},
                           Case{red, kRed, 7, 5}, Case{green, kGreen, 200, 150}}) {
    SCOPED_TRACE(std::to_string(each.width) + " x " + std::to_string(each.height));
    const auto picture = pictures_->windowContent(each.window, each.width, each.height);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, each.width);
    EXPECT_EQ(picture->height, each.height);
    ASSERT_EQ(picture->pixels.size(), static_cast<std::size_t>(each.width) * each.height * 4);
    expectColourAtCentre(*picture, each.colour);
  }
}

TEST_F(WindowPicturesX11Test, ContentIsTheWholeFrameWithItsTitleBar) {
  const xcb_window_t red = shownWindow(200, 150, 300, 200, kRed);
  const auto picture = pictures_->windowContent(red, 300, 240);
  ASSERT_TRUE(picture);
  expectColourAtCentre(*picture, kRed);
  // The window manager's title bar runs along the top, above the window's own red.
  const Rgba top = pixelAt(*picture, picture->width / 2, 1);
  EXPECT_FALSE(near(top, opaque(kRed), 40)) << describe(top);
}

TEST_F(WindowPicturesX11Test, WindowsThatCannotBeReadGiveNothing) {
  const xcb_window_t destroyed = shownWindow(50, 50, 120, 80, kRed);
  xcb_destroy_window(c(), destroyed);
  const xcb_window_t withdrawn = shownWindow(60, 60, 120, 80, kRed);
  xcb_unmap_window(c(), withdrawn);
  roundTrip(c());
  const xcb_window_t neverShown = bareWindow();
  roundTrip(c());
  for (const xcb_window_t window : {destroyed, withdrawn, neverShown, xcb_window_t{0}}) {
    EXPECT_FALSE(pictures_->windowContent(window, 64, 48)) << "window " << window;
  }
  // The connection is still usable afterwards.
  const xcb_window_t shown = shownWindow(70, 70, 120, 80, kGreen);
  const auto picture = pictures_->windowContent(shown, 64, 48);
  ASSERT_TRUE(picture);
  expectColourAtCentre(*picture, kGreen);
}

TEST_F(WindowPicturesX11Test, SizesWithoutPixelsGiveNothing) {
  const xcb_window_t red = shownWindow(100, 100, 120, 80, kRed);
  for (const auto& [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-3, 10}}) {
    EXPECT_FALSE(pictures_->windowContent(red, width, height)) << width << " x " << height;
  }
  EXPECT_FALSE(pictures_->windowIcon(windowWithIcon(iconImage(16, 16, smallIconPixels())), 0));
}

TEST_F(WindowPicturesX11Test, FourThreadsReadContentAtOnce) {
  const auto [red, green] = redUnderGreen();
  // A connection of its own, so that the threads also race to redirect the windows first.
  const auto pictures = connectWindowPictures(server_->display());
  ASSERT_NE(pictures, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::array<std::vector<std::optional<RgbaPicture>>, kThreads> results;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const xcb_window_t window = t % 2 == 0 ? red : green;
      for (int round = 0; round < kRounds; ++round) {
        results[static_cast<std::size_t>(t)].push_back(pictures->windowContent(window, 96 + t, 64));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    for (const auto& picture : results[static_cast<std::size_t>(t)]) {
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->width, 96 + t);
      expectColourAtCentre(*picture, t % 2 == 0 ? kRed : kGreen);
    }
  }
}

TEST_F(WindowPicturesX11Test, IconOfTheNearestSizeScaledWithItsAlpha) {
  auto words = iconImage(16, 16, smallIconPixels());
  const auto large = iconImage(48, 48, largeIconPixels());
  words.insert(words.end(), large.begin(), large.end());
  const xcb_window_t window = windowWithIcon(words);

  struct Case {
    int size;
    std::uint32_t colour;  // of the image that should be chosen
  };
  for (const Case& each :
       {Case{64, kLargeIconColour}, Case{32, kLargeIconColour}, Case{8, kSmallIconColour}}) {
    SCOPED_TRACE("size " + std::to_string(each.size));
    const auto icon = pictures_->windowIcon(window, each.size);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->width, each.size);
    ASSERT_EQ(icon->height, each.size);
    ASSERT_EQ(icon->pixels.size(), static_cast<std::size_t>(each.size) * each.size * 4);
    bool sawOpaque = false;
    bool sawTransparent = false;
    for (int y = 0; y < icon->height; ++y) {
      for (int x = 0; x < icon->width; ++x) {
        const Rgba got = pixelAt(*icon, x, y);
        sawOpaque = sawOpaque || got[3] == 255;
        sawTransparent = sawTransparent || got[3] == 0;
        // Wherever it shows, the colour is the icon's own: the transparent green lends nothing.
        if (got[3] >= 64) {
          Rgba colour = opaque(each.colour);
          colour[3] = got[3];
          EXPECT_TRUE(near(got, colour, 10)) << describe(got) << " at " << x << "," << y;
        }
      }
    }
    EXPECT_TRUE(sawOpaque);
    EXPECT_TRUE(sawTransparent);
  }
  // The large icon's transparent third is on the left, its opaque part on the right.
  const auto icon = pictures_->windowIcon(window, 64);
  ASSERT_TRUE(icon);
  EXPECT_EQ(pixelAt(*icon, 4, 32)[3], 0);
  EXPECT_TRUE(near(pixelAt(*icon, 56, 32), opaque(kLargeIconColour), 4));
}

TEST_F(WindowPicturesX11Test, IconOfExactlyTheSizeAskedIsGivenAsItIs) {
  auto words = iconImage(48, 48, largeIconPixels());
  const auto small = iconImage(16, 16, smallIconPixels());
  words.insert(words.end(), small.begin(), small.end());
  const xcb_window_t window = windowWithIcon(words);
  for (const auto& [size, argb] :
       {std::pair{16, smallIconPixels()}, std::pair{48, largeIconPixels()}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const auto icon = pictures_->windowIcon(window, size);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->width, size);
    ASSERT_EQ(icon->height, size);
    for (std::size_t i = 0; i < argb.size(); ++i) {
      const Rgba expected{
          static_cast<std::uint8_t>(argb[i] >> 16), static_cast<std::uint8_t>(argb[i] >> 8),
          static_cast<std::uint8_t>(argb[i]), static_cast<std::uint8_t>(argb[i] >> 24)};
      const Rgba got{icon->pixels[i * 4], icon->pixels[i * 4 + 1], icon->pixels[i * 4 + 2],
                     icon->pixels[i * 4 + 3]};
      ASSERT_EQ(got, expected) << "pixel " << i;
    }
  }
}

TEST_F(WindowPicturesX11Test, IconThatIsNotSquareKeepsItsShape) {
  // 32 wide, 16 high, opaque: scaled to 64 it fills the middle 32 rows.
  const xcb_window_t window =
      windowWithIcon(iconImage(32, 16, std::vector<std::uint32_t>(32 * 16, 0xffe03020)));
  const auto icon = pictures_->windowIcon(window, 64);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->width, 64);
  ASSERT_EQ(icon->height, 64);
  EXPECT_EQ(pixelAt(*icon, 32, 4)[3], 0);
  EXPECT_EQ(pixelAt(*icon, 32, 60)[3], 0);
  EXPECT_TRUE(near(pixelAt(*icon, 32, 32), opaque(kLargeIconColour), 4));
  EXPECT_TRUE(near(pixelAt(*icon, 2, 32), opaque(kLargeIconColour), 4));
}

TEST_F(WindowPicturesX11Test, MissingOrMalformedIconsGiveNothing) {
  const auto valid = iconImage(16, 16, smallIconPixels());
  std::vector<std::uint32_t> validThenTruncated = valid;
  validThenTruncated.insert(validThenTruncated.end(), {48, 48, 0xffffffff, 0xffffffff});
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint32_t>> words;
    std::uint8_t format = 32;
  };
  const Case cases[] = {
      {"no property", std::nullopt},
      {"fewer pixels than its size", iconImage(48, 48, std::vector<std::uint32_t>(100, ~0u))},
      {"a width alone", std::vector<std::uint32_t>{16}},
      {"no pixels at all", std::vector<std::uint32_t>{16, 16}},
      {"zero width", iconImage(0, 16, std::vector<std::uint32_t>(16, ~0u))},
      // 65536 x 65536 wraps to 0 in 32-bit arithmetic.
      {"sizes whose product wraps", iconImage(0x10000, 0x10000, {~0u, ~0u})},
      {"a valid image, then a truncated one", validThenTruncated},
      {"bytes instead of 32-bit values", valid, 8},
  };
  for (const Case& each : cases) {
    const xcb_window_t window =
        each.words ? windowWithIcon(*each.words, each.format) : bareWindow();
    roundTrip(c());
    EXPECT_FALSE(pictures_->windowIcon(window, 16)) << each.name;
  }
  EXPECT_FALSE(pictures_->windowIcon(0, 16));
  // The same pixels, well formed, do give an icon.
  EXPECT_TRUE(pictures_->windowIcon(windowWithIcon(valid), 16));
}

}  // namespace
}  // namespace otter::platform
