#include "platform/camera/camera_formats.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <optional>
#include <string>
#include <vector>

namespace otter::platform::camera {
namespace {

std::string describe(const std::optional<ModeOffer>& mode) {
  if (!mode) return "nothing";
  return std::to_string(static_cast<int>(mode->format)) + " " + std::to_string(mode->size.width) +
         "x" + std::to_string(mode->size.height) + " @" + std::to_string(mode->maxFramesPerSecond);
}

TEST(CameraFormats, FourccsWeConvertAndNoOthers) {
  const std::pair<std::uint32_t, std::optional<PixelFormat>> cases[] = {
      {V4L2_PIX_FMT_NV12, PixelFormat::nv12},   {V4L2_PIX_FMT_YUYV, PixelFormat::yuyv},
      {V4L2_PIX_FMT_YUV420, PixelFormat::i420}, {V4L2_PIX_FMT_MJPEG, PixelFormat::mjpeg},
      {V4L2_PIX_FMT_JPEG, PixelFormat::mjpeg},  {V4L2_PIX_FMT_NV21, std::nullopt},
      {V4L2_PIX_FMT_UYVY, std::nullopt},        {V4L2_PIX_FMT_YVU420, std::nullopt},
      {V4L2_PIX_FMT_H264, std::nullopt},        {0, std::nullopt},
  };
  for (const auto& [fourcc, format] : cases) {
    EXPECT_EQ(pixelFormatOf(fourcc), format) << std::hex << fourcc;
    if (format && fourcc != V4L2_PIX_FMT_JPEG) {
      EXPECT_EQ(fourccOf(*format), fourcc);
    }
  }
}

TEST(CameraFormats, NearestSizeInARange) {
  struct Case {
    SizeRange range;
    Size expected;
  };
  const Case cases[] = {
      {{640, 640, 1, 480, 480, 1}, {640, 480}},         // a discrete size is itself
      {{160, 1920, 1, 120, 1080, 1}, {1280, 720}},      // continuous around the target
      {{176, 1600, 16, 144, 1200, 16}, {1280, 720}},    // the target on the grid
      {{100, 1900, 300, 100, 1000, 300}, {1300, 700}},  // the nearest grid step
      {{100, 1900, 300, 130, 1000, 300}, {1300, 730}},  // from its own minimum
      {{0, 1000, 300, 0, 1000, 300}, {900, 600}},       // max off the grid is not reached
      {{160, 640, 8, 120, 480, 8}, {640, 480}},         // all below: the largest
      {{1920, 4096, 16, 1080, 2160, 8}, {1920, 1080}},  // all above: the smallest
      {{100, 2000, 0, 100, 2000, 0}, {1280, 720}},      // a zero step taken as one
  };
  for (const Case& c : cases) {
    const Size got = nearestSizeInRange(c.range);
    EXPECT_EQ(got, c.expected) << c.range.minWidth << ".." << c.range.maxWidth << " step "
                               << c.range.widthStep << ": " << got.width << "x" << got.height;
  }
}

TEST(CameraFormats, ChoiceOfSizeThenFormat) {
  using enum PixelFormat;
  struct Case {
    const char* what;
    std::vector<ModeOffer> offers;
    std::optional<ModeOffer> expected;
  };
  const Case cases[] = {
      {"1280x720 over larger and smaller sizes",
       {{mjpeg, {1920, 1080}, 30}, {mjpeg, {1280, 720}, 30}, {mjpeg, {640, 480}, 30}},
       ModeOffer{mjpeg, {1280, 720}, 30}},
      {"the nearest area: 640x480 is nearer than 1920x1080",
       {{yuyv, {1920, 1080}, 30}, {yuyv, {640, 480}, 30}, {yuyv, {320, 240}, 30}},
       ModeOffer{yuyv, {640, 480}, 30}},
      {"the nearest area: 1280x960 is nearer than 1024x576",
       {{yuyv, {1024, 576}, 30}, {yuyv, {1280, 960}, 30}},
       ModeOffer{yuyv, {1280, 960}, 30}},
      {"equal areas: the aspect nearer 16:9",
       {{nv12, {960, 960}, 30}, {nv12, {1200, 768}, 30}},
       ModeOffer{nv12, {1200, 768}, 30}},
      {"the cheapest format at the size",
       {{mjpeg, {1280, 720}, 30},
        {i420, {1280, 720}, 30},
        {yuyv, {1280, 720}, 30},
        {nv12, {1280, 720}, 30}},
       ModeOffer{nv12, {1280, 720}, 30}},
      {"YUYV before I420 and MJPEG",
       {{mjpeg, {1280, 720}, 30}, {i420, {1280, 720}, 30}, {yuyv, {1280, 720}, 30}},
       ModeOffer{yuyv, {1280, 720}, 30}},
      {"I420 before MJPEG",
       {{mjpeg, {1280, 720}, 30}, {i420, {1280, 720}, 30}},
       ModeOffer{i420, {1280, 720}, 30}},
      {"a cheaper format at another size does not move the size",
       {{nv12, {640, 480}, 30}, {mjpeg, {1280, 720}, 30}},
       ModeOffer{mjpeg, {1280, 720}, 30}},
      {"a format that only reaches 10 fps gives way to one that is smooth",
       {{yuyv, {1280, 720}, 10}, {mjpeg, {1280, 720}, 30}},
       ModeOffer{mjpeg, {1280, 720}, 30}},
      {"25 fps counts as smooth",
       {{mjpeg, {1280, 720}, 30}, {yuyv, {1280, 720}, 25}},
       ModeOffer{yuyv, {1280, 720}, 25}},
      {"a rate not given counts as smooth",
       {{mjpeg, {1280, 720}, 30}, {yuyv, {1280, 720}, 0}},
       ModeOffer{yuyv, {1280, 720}, 0}},
      {"when nothing is smooth, the cheapest",
       {{mjpeg, {1280, 720}, 15}, {yuyv, {1280, 720}, 10}},
       ModeOffer{yuyv, {1280, 720}, 10}},
      {"a slow format at 1280x720 is still taken over a smooth one elsewhere",
       {{yuyv, {1280, 720}, 10}, {mjpeg, {640, 480}, 30}},
       ModeOffer{yuyv, {1280, 720}, 10}},
      {"empty sizes are left out",
       {{nv12, {0, 0}, 30}, {nv12, {0, 720}, 30}, {mjpeg, {320, 240}, 30}},
       ModeOffer{mjpeg, {320, 240}, 30}},
      {"no offer", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseMode(c.offers), c.expected)
        << c.what << ": got " << describe(chooseMode(c.offers));
  }
}

}  // namespace
}  // namespace otter::platform::camera
