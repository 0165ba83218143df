// Remembered line reads with the real engine: a recogniser that has read other screens before
// reports a screen exactly as a recogniser that reads it alone. This holds only if Tesseract
// answers the same pixels the same way whatever it read before, which this checks as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/pixel_buffer.h"
#include "platform/text/image_decoder.h"
#include "platform/text/text_engine.h"
#include "vision/recognition/line_recognizer.h"

namespace otter::recognition {
namespace {

platform::PixelBuffer fixture(const std::string& name) {
  auto picture =
      platform::decodeImageFile(std::string(OTTER_SOURCE_DIR) + "/tests/fixtures/" + name);
  if (!picture) throw std::runtime_error("cannot read " + name);
  return std::move(*picture);
}

// `into` with the rectangle (x, y, width, height) of `from` copied over the same place.
platform::PixelBuffer patched(const platform::PixelBuffer& into, const platform::PixelBuffer& from,
                              int x, int y, int width, int height) {
  platform::PixelBuffer out = into;
  for (int row = y; row < y + height; ++row)
    std::memcpy(out.row(row) + 4 * x, from.data() + row * from.bytesPerRow() + 4 * x,
                static_cast<std::size_t>(width) * 4);
  return out;
}

// The whole picture moved down by `rows`, the top filled with its first row.
platform::PixelBuffer shiftedDown(const platform::PixelBuffer& picture, int rows) {
  platform::PixelBuffer out = picture;
  const auto rowBytes = static_cast<std::size_t>(picture.bytesPerRow());
  for (int y = 0; y < picture.height(); ++y)
    std::memcpy(out.row(y), picture.data() + std::max(0, y - rows) * rowBytes, rowBytes);
  return out;
}

bool sameRect(const NormalizedRect& a, const NormalizedRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

void expectSame(const std::vector<TextObservation>& got, const std::vector<TextObservation>& want,
                const std::string& frame) {
  ASSERT_EQ(got.size(), want.size()) << frame;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(sameRect(got[i].boundingBox, want[i].boundingBox)) << frame << " line " << i;
    ASSERT_TRUE(got[i].top && want[i].top) << frame << " line " << i;
    const RecognizedText& a = *got[i].top;
    const RecognizedText& b = *want[i].top;
    EXPECT_EQ(a.string, b.string) << frame << " line " << i;
    EXPECT_EQ(a.confidence, b.confidence) << frame << " line " << i;
    ASSERT_EQ(a.symbols.size(), b.symbols.size()) << frame << " line " << i;
    for (std::size_t k = 0; k < a.symbols.size(); ++k) {
      EXPECT_EQ(a.symbols[k].begin, b.symbols[k].begin) << frame << " line " << i;
      EXPECT_EQ(a.symbols[k].end, b.symbols[k].end) << frame << " line " << i;
      EXPECT_EQ(a.symbols[k].confidence, b.symbols[k].confidence) << frame << " line " << i;
      EXPECT_TRUE(sameRect(a.symbols[k].box, b.symbols[k].box)) << frame << " line " << i;
    }
  }
}

TEST(RememberedTesseractReads, EveryScreenComesOutAsItDoesAlone) {
  const platform::PixelBuffer terminal = fixture("terminal_dark_14.png");
  const platform::PixelBuffer editor = fixture("editor_dark_20.png");
  ASSERT_GE(std::min(editor.width(), terminal.width()), 800);
  ASSERT_GE(std::min(editor.height(), terminal.height()), 440);
  struct Frame {
    std::string name;
    platform::PixelBuffer picture;
  };
  const std::vector<Frame> frames{
      {"terminal", terminal},
      // A region of other text in the lower half: the lines it touches change.
      {"one region changed", patched(terminal, editor, 0, 380, 700, 60)},
      {"moved down", shiftedDown(terminal, 9)},
      {"another region changed", patched(terminal, editor, 300, 100, 500, 40)},
      {"terminal again", terminal},
  };
  RecognitionRequest request;  // accurate: second looks and like glyphs included
  const auto remembering = makeLineRecognizer(platform::makeTesseractEngines());
  std::size_t previousMisses = 0;
  for (const Frame& frame : frames) {
    const auto observations = remembering->perform(frame.picture.view(), request);
    const auto alone = makeLineRecognizer(platform::makeTesseractEngines())
                           ->perform(frame.picture.view(), request);
    ASSERT_FALSE(alone.empty()) << frame.name;
    expectSame(observations, alone, frame.name);
    const LineReadCacheStats stats = remembering->lineReadCacheStats();
    // A screen seen before is not read at all; a moved one reads only what the move cut or joined.
    if (frame.name == "terminal again") {
      EXPECT_EQ(stats.misses, previousMisses);
    }
    if (frame.name == "moved down") {
      EXPECT_LT(stats.misses - previousMisses, alone.size() / 2);
    }
    previousMisses = stats.misses;
  }
  EXPECT_GT(remembering->lineReadCacheStats().hits, 0u);
}

}  // namespace
}  // namespace otter::recognition
