#include "platform/screen/stream_cursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace otter::platform {
namespace {

using Image = CursorReport::Image;

struct Step {
  const char* what;
  CursorReport report;
  std::optional<StreamCursor::Place> place;  // expected after the step
  std::optional<Image> image;
};

bool operator==(const StreamCursor::Place& a, const StreamCursor::Place& b) {
  return a.x == b.x && a.y == b.y;
}
bool operator==(const Image& a, const Image& b) {
  return a.hotX == b.hotX && a.hotY == b.hotY && a.width == b.width && a.height == b.height;
}

TEST(StreamCursor, FollowsThePointerOnThePictureAndKeepsItWhenTheStreamLosesIt) {
  // The compositor crops its buffer to 100,50 + 640x480: places are on the crop.
  const CaptureArea crop{100, 50, 640, 480};
  const Image arrow{1, 1, 24, 24}, beam{11, 11, 22, 22};
  const std::vector<Step> steps = {
      {"nothing yet", {0, 300, 300, arrow}, std::nullopt, std::nullopt},
      {"first place, with its image", {7, 300, 200, arrow}, {{200, 150}}, arrow},
      {"moved, image unchanged", {7, 101, 51, std::nullopt}, {{1, 1}}, arrow},
      {"shape changed", {7, 120, 60, beam}, {{20, 10}}, beam},
      {"left of the crop: kept", {7, 99, 60, std::nullopt}, {{20, 10}}, beam},
      {"below the crop: kept", {7, 200, 530, std::nullopt}, {{20, 10}}, beam},
      {"on the crop's last pixel", {7, 739, 529, std::nullopt}, {{639, 479}}, beam},
      {"no pointer on the stream: kept", {0, 0, 0, std::nullopt}, {{639, 479}}, beam},
      {"image of no size says nothing", {7, 110, 60, Image{0, 0, 0, 0}}, {{10, 10}}, beam},
      {"shape changed off the picture", {7, 5000, 60, arrow}, {{10, 10}}, arrow},
  };
  StreamCursor cursor;
  for (const Step& step : steps) {
    cursor = updatedCursor(cursor, step.report, crop);
    EXPECT_EQ(cursor.place.has_value(), step.place.has_value()) << step.what;
    if (cursor.place && step.place) {
      EXPECT_TRUE(*cursor.place == *step.place) << step.what;
    }
    EXPECT_EQ(cursor.image.has_value(), step.image.has_value()) << step.what;
    if (cursor.image && step.image) {
      EXPECT_TRUE(*cursor.image == *step.image) << step.what;
    }
  }
}

}  // namespace
}  // namespace otter::platform
