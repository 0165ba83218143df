// The Tesseract line engine on lines cut out of a committed fixture (needs the kor and eng models).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/image_decoder.h"
#include "platform/text/text_engine.h"

namespace otter::platform {
namespace {

const EngineSettings kKoreanAndEnglish{{"ko-KR", "en-US"}, false};

// The grey line of form_light_20.png (1000 x 720, dark text on light grey) that holds the planted
// resident registration number "900101-1234567" at x 271..432, y 209..224, with a margin.
struct LineCut {
  std::vector<std::uint8_t> pixels;
  GrayView view;
};

LineCut plantedLine() {
  const auto picture =
      decodeImageFile(std::string(OTTER_SOURCE_DIR) + "/tests/fixtures/form_light_20.png");
  if (!picture) throw std::runtime_error("cannot read form_light_20.png");
  constexpr int kLeft = 255, kTop = 199, kWidth = 200, kHeight = 36;
  LineCut cut;
  cut.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = picture->view().data + (kTop + y) * picture->bytesPerRow();
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = row + 4 * (kLeft + x);
      cut.pixels[static_cast<std::size_t>(y) * kWidth + x] =
          static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
    }
  }
  cut.view = {cut.pixels.data(), kWidth, kHeight};
  return cut;
}

LineEngines& tesseract() {
  static const std::unique_ptr<LineEngines> shared = makeTesseractEngines();
  return *shared;
}

TEST(TesseractEngine, ReadsALineWithEachSymbolItsBoxAndConfidence) {
  const LineCut line = plantedLine();
  LineEngine& engine = *tesseract().engines(kKoreanAndEnglish, 1).at(0);
  const std::vector<EngineLine> lines = engine.read(line.view);
  ASSERT_EQ(lines.size(), 1u);
  const EngineLine& read = lines[0];
  EXPECT_NE(read.text.find(u"900101-1234567"), std::u16string::npos);
  EXPECT_GE(read.confidence, 0.0f);
  EXPECT_LE(read.confidence, 100.0f);
  // The symbols spell the line without its spaces, left to right, inside the image.
  std::u16string spelled;
  int previousLeft = -1;
  for (const EngineSymbol& symbol : read.symbols) {
    spelled += symbol.text;
    EXPECT_GE(symbol.box.x, previousLeft);
    previousLeft = symbol.box.x;
    EXPECT_GT(symbol.box.width, 0);
    EXPECT_GT(symbol.box.height, 0);
    EXPECT_GE(symbol.box.x, 0);
    EXPECT_LE(symbol.box.right(), line.view.width);
    EXPECT_GE(symbol.box.y, 0);
    EXPECT_LE(symbol.box.bottom(), line.view.height);
    EXPECT_GE(symbol.confidence, 0.0f);
    EXPECT_LE(symbol.confidence, 100.0f);
  }
  std::u16string withoutSpaces = read.text;
  std::erase_if(withoutSpaces, [](char16_t c) { return c == u' ' || c == u'\n'; });
  EXPECT_EQ(spelled, withoutSpaces);
}

TEST(TesseractEngine, PreloadedInstancesAreTheOnesHandedOut) {
  const std::unique_ptr<LineEngines> engines = makeTesseractEngines();
  engines->preload(kKoreanAndEnglish, 2);
  const std::vector<LineEngine*> first = engines->engines(kKoreanAndEnglish, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0], first[1]);
  // Fewer wanted: the same instances; the same models named another way: the same too.
  EXPECT_EQ(engines->engines(kKoreanAndEnglish, 1), first);
  EXPECT_EQ(engines->engines({{"ko", "en"}, false}, 2), first);
  // Other settings get instances of their own.
  const std::vector<LineEngine*> english = engines->engines({{"en-US"}, false}, 1);
  ASSERT_EQ(english.size(), 1u);
  EXPECT_NE(english[0], first[0]);
  EXPECT_NE(english[0], first[1]);
}

// OpenMP keeps its limit on active parallel levels per thread: a thread that reads a line must
// leave Tesseract's parallel regions to itself, whichever thread it is.
TEST(TesseractEngine, EveryReadingThreadRunsParallelRegionsAlone) {
  using Levels = int (*)();
  // The OpenMP runtime Tesseract brought into the process.
  const auto maxActiveLevels =
      reinterpret_cast<Levels>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
  ASSERT_NE(maxActiveLevels, nullptr);
  const LineCut line = plantedLine();
  LineEngine& engine = *tesseract().engines(kKoreanAndEnglish, 1).at(0);
  int before = -1, after = -1;
  std::thread([&] {
    before = maxActiveLevels();
    engine.read(line.view);
    after = maxActiveLevels();
  }).join();
  EXPECT_GT(before, 0);
  EXPECT_EQ(after, 0);
}

}  // namespace
}  // namespace otter::platform
