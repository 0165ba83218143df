// The recogniser's pipeline over a scripted line engine: no models needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/pixel_buffer.h"
#include "platform/text/text_engine.h"
#include "vision/recognition/line_recognizer.h"

namespace otter::recognition {
namespace {

using platform::EngineLine;
using platform::EngineSymbol;
using platform::GrayView;
using platform::PixelRect;

// What the scripted engine saw and answers, shared with the test.
struct Script {
  std::function<std::vector<EngineLine>(const GrayView&, int read)> respond;
  std::vector<platform::EngineSettings> preloaded;
  std::vector<std::size_t> preloadCounts;
  bool startFails = false;
  std::mutex mutex;
  int reads = 0;
};

class ScriptedEngine final : public platform::LineEngine {
 public:
  explicit ScriptedEngine(Script& script) : script_(script) {}
  std::vector<EngineLine> read(const GrayView& line) override {
    int read = 0;
    {
      const std::lock_guard lock(script_.mutex);
      read = script_.reads++;
    }
    return script_.respond(line, read);
  }

 private:
  Script& script_;
};

class ScriptedEngines final : public platform::LineEngines {
 public:
  explicit ScriptedEngines(Script& script) : script_(script) {}
  void preload(const platform::EngineSettings& settings, std::size_t count) override {
    script_.preloaded.push_back(settings);
    script_.preloadCounts.push_back(count);
  }
  std::vector<platform::LineEngine*> engines(const platform::EngineSettings&,
                                             std::size_t count) override {
    if (script_.startFails) throw platform::EngineError("could not load the models for kor");
    while (instances_.size() < count)
      instances_.push_back(std::make_unique<ScriptedEngine>(script_));
    std::vector<platform::LineEngine*> out;
    for (auto& instance : instances_) out.push_back(instance.get());
    return out;
  }

 private:
  Script& script_;
  std::vector<std::unique_ptr<ScriptedEngine>> instances_;
};

std::unique_ptr<TextRecognizer> recognizerFor(Script& script) {
  return makeLineRecognizer(std::make_unique<ScriptedEngines>(script));
}

// A white picture with words of 7x11 "letters" (boxes with a hole) 9 pixels apart.
struct Picture {
  platform::PixelBuffer pixels;
  Picture(int width, int height) : pixels(width, height) {
    std::fill(pixels.data(), pixels.data() + pixels.bytesPerRow() * height, 255);
  }
  void word(int x, int y, int letters) {
    for (int i = 0; i < letters; ++i)
      for (int yy = 0; yy < 11; ++yy)
        for (int xx = 0; xx < 7; ++xx)
          if (!(xx > 1 && xx < 5 && yy > 2 && yy < 8)) {
            std::uint8_t* p = pixels.row(y + yy) + 4 * (x + i * 9 + xx);
            p[0] = p[1] = p[2] = 20;
          }
  }
};

// The box around the ink of a line image.
PixelRect inkBox(const GrayView& line) {
  int left = line.width, top = line.height, right = 0, bottom = 0;
  for (int y = 0; y < line.height; ++y)
    for (int x = 0; x < line.width; ++x)
      if (line.pixels[static_cast<std::size_t>(y) * line.width + x] < 128) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
  return {left, top, right - left, bottom - top};
}

RecognitionRequest at(RecognitionLevel level) {
  RecognitionRequest request;
  request.level = level;
  return request;
}

TEST(LineRecognizer, PreloadsTheUsualSettingsForEveryWorker) {
  Script script;
  const auto recognizer = recognizerFor(script);
  ASSERT_EQ(script.preloaded.size(), 1u);
  EXPECT_EQ(script.preloaded[0].languages, (std::vector<std::string>{"ko-KR", "en-US"}));
  EXPECT_FALSE(script.preloaded[0].languageCorrection);
  EXPECT_EQ(script.preloadCounts[0],
            std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4));
}

class SymbolBoxes : public testing::TestWithParam<RecognitionLevel> {};

// The engine reports the ink of its crop; that box comes back where the word is on the picture
// (normalised, origin bottom-left), whatever the crop's margins and enlargement.
TEST_P(SymbolBoxes, ComeBackWhereTheInkIsOnThePicture) {
  Script script;
  script.respond = [](const GrayView& line, int) {
    EngineLine seen;
    seen.text = u"abcd \n";
    seen.box = inkBox(line);
    seen.confidence = 130;  // engines can overshoot
    seen.symbols.push_back({u"abcd", inkBox(line), 90});
    return std::vector<EngineLine>{seen};
  };
  Picture picture(400, 200);
  picture.word(100, 50, 4);  // x 100..134, y 50..60
  const auto observations = recognizerFor(script)->perform(picture.pixels.view(), at(GetParam()));

  ASSERT_EQ(observations.size(), 1u);
  const RecognizedText& text = *observations[0].top;
  EXPECT_EQ(text.string, u"abcd");
  EXPECT_FLOAT_EQ(text.confidence, 1.0f);
  ASSERT_EQ(text.symbols.size(), 1u);
  EXPECT_EQ(text.symbols[0].begin, 0);
  EXPECT_EQ(text.symbols[0].end, 4);
  const NormalizedRect& box = text.symbols[0].box;
  const double pixel = 1.0 / 400, row = 1.0 / 200;
  EXPECT_NEAR(box.x, 100 * pixel, pixel);
  EXPECT_NEAR(box.width, 34 * pixel, 2 * pixel);
  EXPECT_NEAR(box.y, 1 - 61 * row, row);
  EXPECT_NEAR(box.height, 11 * row, 2 * row);
  EXPECT_NEAR(observations[0].boundingBox.x, box.x, 1e-12);
  EXPECT_NEAR(observations[0].boundingBox.width, box.width, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Levels, SymbolBoxes,
                         testing::Values(RecognitionLevel::fast, RecognitionLevel::accurate));

TEST(LineRecognizer, SymbolsArePlacedAtTheirNextOccurrenceInTheLine) {
  Script script;
  script.respond = [](const GrayView& line, int) {
    const PixelRect box = inkBox(line);
    EngineLine seen;
    seen.text = u"a a b";
    seen.box = box;
    seen.confidence = 80;
    // The second "a" follows the first; "x" is nowhere in the text and is left out.
    for (const char16_t* symbol : {u"a", u"a", u"x", u"b"})
      seen.symbols.push_back({symbol, box, 80});
    return std::vector<EngineLine>{seen};
  };
  Picture picture(300, 100);
  picture.word(40, 40, 5);
  const auto observations =
      recognizerFor(script)->perform(picture.pixels.view(), at(RecognitionLevel::fast));
  ASSERT_EQ(observations.size(), 1u);
  const auto& symbols = observations[0].top->symbols;
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols[0].begin, 0);
  EXPECT_EQ(symbols[1].begin, 2);
  EXPECT_EQ(symbols[2].begin, 4);
  EXPECT_FLOAT_EQ(observations[0].top->confidence, 0.8f);
}

// Each line says how many letters its crop holds; the lines come back top to bottom, whichever
// worker read them and in whatever order.
TEST(LineRecognizer, ObservationsAreInReadingOrderWhateverWorkerReadThem) {
  Script script;
  script.respond = [](const GrayView& line, int) {
    const PixelRect box = inkBox(line);
    const int letters = (box.width + 2) / 9;
    EngineLine seen;
    seen.text = std::u16string(static_cast<std::size_t>(letters), u'x');
    seen.box = box;
    seen.confidence = 90;
    return std::vector<EngineLine>{seen};
  };
  Picture picture(500, 400);
  const std::vector<int> lengths{3, 9, 1, 6, 12, 2, 7};
  for (std::size_t i = 0; i < lengths.size(); ++i)
    picture.word(30, 20 + 50 * static_cast<int>(i), lengths[i]);
  const auto observations =
      recognizerFor(script)->perform(picture.pixels.view(), at(RecognitionLevel::fast));
  ASSERT_EQ(observations.size(), lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i)
    EXPECT_EQ(observations[i].top->string.size(), static_cast<std::size_t>(lengths[i])) << i;
}

TEST(LineRecognizer, LinesTheEngineLeavesEmptyAreDropped) {
  Script script;
  script.respond = [](const GrayView& line, int) {
    EngineLine blank;
    blank.text = u" \n";
    blank.box = inkBox(line);
    return std::vector<EngineLine>{blank};
  };
  Picture picture(300, 100);
  picture.word(40, 40, 5);
  EXPECT_TRUE(
      recognizerFor(script)->perform(picture.pixels.view(), at(RecognitionLevel::fast)).empty());
}

TEST(LineRecognizer, FailuresAreRecognitionErrors) {
  Script script;
  script.startFails = true;
  Picture picture(300, 100);
  picture.word(40, 40, 5);
  const auto recognizer = recognizerFor(script);
  try {
    recognizer->perform(picture.pixels.view(), at(RecognitionLevel::fast));
    FAIL() << "no error";
  } catch (const RecognitionError& error) {
    EXPECT_STREQ(error.what(), "could not load the models for kor");
  }
  EXPECT_THROW(recognizer->perform(platform::PixelView{}, at(RecognitionLevel::fast)),
               RecognitionError);
  // A picture without text needs no engine at all.
  Picture blank(300, 100);
  EXPECT_TRUE(recognizer->perform(blank.pixels.view(), at(RecognitionLevel::fast)).empty());
}

// A monospaced token with one doubtful digit: the accurate level reads the line again with heavier
// strokes and takes the look-alike the second reading is sure of; the fast level reads it once.
class SecondLook : public testing::TestWithParam<RecognitionLevel> {};

TEST_P(SecondLook, SettlesADoubtfulLookAlikeOnlyAtTheAccurateLevel) {
  const std::u16string first = u"mnop8kxrstuvwabc";
  std::u16string second = first;
  second[4] = u'B';
  Script script;
  script.respond = [&](const GrayView& line, int read) {
    const PixelRect ink = inkBox(line);
    const double advance = ink.width / 16.0;
    const std::u16string& text = read == 0 ? first : second;
    EngineLine seen;
    seen.text = text;
    seen.box = ink;
    seen.confidence = 90;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int left = ink.x + static_cast<int>(std::lround(static_cast<double>(i) * advance));
      // Sure enough to be no doubt, not sure enough to vouch for like glyphs elsewhere (the
      // drawn letters all look the same).
      const float confidence = i == 4 && read == 0 ? 60.0f : 96.0f;
      seen.symbols.push_back({text.substr(i, 1),
                              {left, ink.y, static_cast<int>(advance) - 1, ink.height},
                              confidence});
    }
    return std::vector<EngineLine>{seen};
  };
  Picture picture(400, 100);
  picture.word(40, 40, 16);
  const RecognitionLevel level = GetParam();
  const auto observations = recognizerFor(script)->perform(picture.pixels.view(), at(level));
  ASSERT_EQ(observations.size(), 1u);
  if (level == RecognitionLevel::accurate) {
    EXPECT_EQ(script.reads, 2);
    EXPECT_EQ(observations[0].top->string, second);
  } else {
    EXPECT_EQ(script.reads, 1);
    EXPECT_EQ(observations[0].top->string, first);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SecondLook,
                         testing::Values(RecognitionLevel::fast, RecognitionLevel::accurate));

}  // namespace
}  // namespace otter::recognition
