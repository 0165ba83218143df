// Preparing a line for the recogniser: the crop as dark text on white, enlarged, with heavier
// strokes if asked; the gray picture it is cut from, and its boxes mapped back to the picture.
#include "vision/recognition/text_regions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace otter::recognition {

namespace {

// Bilinear enlargement.
GrayImage enlarge(const GrayImage& in, double scale) {
  GrayImage out(static_cast<int>(std::lround(in.width * scale)),
                static_cast<int>(std::lround(in.height * scale)));
  for (int y = 0; y < out.height; ++y) {
    const double sy = std::clamp((y + 0.5) / scale - 0.5, 0.0, in.height - 1.0);
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, in.height - 1);
    const double fy = sy - y0;
    for (int x = 0; x < out.width; ++x) {
      const double sx = std::clamp((x + 0.5) / scale - 0.5, 0.0, in.width - 1.0);
      const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, in.width - 1);
      const double fx = sx - x0;
      const double top = in.at(x0, y0) * (1 - fx) + in.at(x1, y0) * fx;
      const double bottom = in.at(x0, y1) * (1 - fx) + in.at(x1, y1) * fx;
      out.at(x, y) = static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
    }
  }
  return out;
}

}  // namespace

NormalizedRect normalizedFromPixels(const PixelRect& rect, int pictureWidth, int pictureHeight) {
  const double w = pictureWidth, h = pictureHeight;
  return {rect.x / w, 1.0 - rect.bottom() / h, rect.width / w, rect.height / h};
}

GrayImage toGray(const platform::PixelView& picture) {
  GrayImage gray(picture.width, picture.height);
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.data + y * picture.bytesPerRow;
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = row + 4 * x;  // B, G, R, A
      gray.at(x, y) = static_cast<std::uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77 + 128) >> 8);
    }
  }
  return gray;
}

PixelRect LineImage::toPicture(const PixelRect& crop, int pictureWidth, int pictureHeight) const {
  const int x0 =
      std::clamp(static_cast<int>(std::floor(originX + crop.x / scale)), 0, pictureWidth);
  const int y0 =
      std::clamp(static_cast<int>(std::floor(originY + crop.y / scale)), 0, pictureHeight);
  const int x1 =
      std::clamp(static_cast<int>(std::ceil(originX + crop.right() / scale)), 0, pictureWidth);
  const int y1 =
      std::clamp(static_cast<int>(std::ceil(originY + crop.bottom() / scale)), 0, pictureHeight);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

LineImage prepareLine(const GrayImage& picture, const PixelRect& line, double scale) {
  constexpr int kMargin = 2;
  const int x0 = std::max(0, line.x - kMargin), y0 = std::max(0, line.y - kMargin);
  const int x1 = std::min(picture.width, line.right() + kMargin);
  const int y1 = std::min(picture.height, line.bottom() + kMargin);
  const int cw = x1 - x0, ch = y1 - y0;

  // The background is the commonest value on the crop's rim.
  std::array<int, 256> rim{};
  for (int x = x0; x < x1; ++x) {
    ++rim[picture.at(x, y0)];
    ++rim[picture.at(x, y1 - 1)];
  }
  for (int y = y0; y < y1; ++y) {
    ++rim[picture.at(x0, y)];
    ++rim[picture.at(x1 - 1, y)];
  }
  const int background = static_cast<int>(std::max_element(rim.begin(), rim.end()) - rim.begin());

  // Text is darker or lighter than the background, whichever side holds more ink.
  std::array<int, 256> histogram{};
  long darkInk = 0, lightInk = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int v = picture.at(x, y);
      ++histogram[v];
      if (v < background) darkInk += background - v;
      if (v > background) lightInk += v - background;
    }
  }
  const bool darkText = darkInk >= lightInk;
  // The ink level: the value that the strongest tenth of the ink pixels reach.
  constexpr int kInkThreshold = 32;
  int inkCount = 0;
  for (int v = 0; v < 256; ++v)
    if (darkText ? v <= background - kInkThreshold : v >= background + kInkThreshold)
      inkCount += histogram[v];
  int ink = darkText ? 0 : 255;
  if (inkCount > 0) {
    int seen = 0;
    const int wanted = std::max(1, inkCount / 10);
    if (darkText) {
      for (int v = 0; v < 256 && seen < wanted; ++v) seen += histogram[v], ink = v;
    } else {
      for (int v = 255; v >= 0 && seen < wanted; --v) seen += histogram[v], ink = v;
    }
  }
  const int span = std::max(1, std::abs(background - ink));

  const int pad = std::max(6, line.height / 2);
  LineImage out;
  out.originX = x0 - pad;
  out.originY = y0 - pad;
  out.image = GrayImage(cw + 2 * pad, ch + 2 * pad, 255);
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      const int v = picture.at(x0 + x, y0 + y);
      const int distance = darkText ? background - v : v - background;  // towards the ink
      const int level = 255 - std::clamp(distance * 255 / span, 0, 255);
      out.image.at(pad + x, pad + y) = static_cast<std::uint8_t>(level);
    }
  }
  return enlargedLine(std::move(out), scale);
}

LineImage enlargedLine(LineImage line, double scale) {
  if (scale != 1) {
    line.image = enlarge(line.image, scale);
    line.scale = scale;
  }
  return line;
}

LineImage withHeavierStrokes(LineImage line) {
  // Squaring the grey level (0 ink, 1 paper) keeps both ends and darkens what lies between.
  for (std::uint8_t& level : line.image.pixels)
    level = static_cast<std::uint8_t>((level * level + 127) / 255);
  return line;
}

}  // namespace otter::recognition
