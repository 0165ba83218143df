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

// An engine whose answer is a function of the pixels it is given, as a real one's is: one letter
// per drawn letter, each named by the ink of its own cell, with its box. The letters stand on a
// 9-pixel grid, so their readings are monospaced.
std::vector<EngineLine> readThePixels(const GrayView& line) {
  const PixelRect ink = inkBox(line);
  if (ink.width <= 0) return {};
  // The letters' top bars, one run of ink each, on a row through them.
  const int row = ink.y + std::max(1, ink.height / 8);
  const std::uint8_t* pixels = line.pixels + static_cast<std::size_t>(row) * line.width;
  EngineLine seen;
  seen.box = ink;
  seen.confidence = 91;
  for (int x = ink.x; x < ink.right();) {
    if (pixels[x] >= 128) {
      ++x;
      continue;
    }
    const int left = x;
    while (x < ink.right() && pixels[x] < 128) ++x;
    long sum = 0;
    for (int y = ink.y; y < ink.bottom(); ++y)
      for (int c = left; c < x; ++c)
        sum += line.pixels[static_cast<std::size_t>(y) * line.width + c];
    const auto letter = static_cast<char16_t>(u'a' + sum % 26);
    seen.text += letter;
    seen.symbols.push_back({std::u16string(1, letter),
                            {left, ink.y, x - left, ink.height},
                            static_cast<float>(95 + sum % 5)});
  }
  return {seen};
}

// Every field the recogniser reports, compared exactly.
void expectSameObservations(const std::vector<TextObservation>& got,
                            const std::vector<TextObservation>& want, const std::string& where) {
  const auto sameRect = [](const NormalizedRect& a, const NormalizedRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(sameRect(got[i].boundingBox, want[i].boundingBox)) << where << " line " << i;
    ASSERT_EQ(got[i].top.has_value(), want[i].top.has_value()) << where << " line " << i;
    if (!got[i].top) continue;
    const RecognizedText& a = *got[i].top;
    const RecognizedText& b = *want[i].top;
    EXPECT_EQ(a.string, b.string) << where << " line " << i;
    EXPECT_EQ(a.confidence, b.confidence) << where << " line " << i;
    ASSERT_EQ(a.symbols.size(), b.symbols.size()) << where << " line " << i;
    for (std::size_t k = 0; k < a.symbols.size(); ++k) {
      EXPECT_EQ(a.symbols[k].begin, b.symbols[k].begin) << where << " line " << i << " " << k;
      EXPECT_EQ(a.symbols[k].end, b.symbols[k].end) << where << " line " << i << " " << k;
      EXPECT_EQ(a.symbols[k].confidence, b.symbols[k].confidence) << where << " " << i << " " << k;
      EXPECT_TRUE(sameRect(a.symbols[k].box, b.symbols[k].box)) << where << " " << i << " " << k;
    }
  }
}

// What a recogniser of its own, that has read nothing before, makes of the picture.
std::vector<TextObservation> aloneOf(const Picture& picture, RecognitionLevel level) {
  Script script;
  script.respond = [](const GrayView& line, int) { return readThePixels(line); };
  return recognizerFor(script)->perform(picture.pixels.view(), at(level));
}

class RememberedLines : public testing::TestWithParam<RecognitionLevel> {};

// Screens that differ in one line, as a clock or a chat changes them: every picture comes out as it
// does alone, and only the changed line is read again.
TEST_P(RememberedLines, PicturesThatDifferInOneLineComeOutAsTheyDoAlone) {
  Script script;
  script.respond = [](const GrayView& line, int) { return readThePixels(line); };
  const auto recognizer = makeLineRecognizer(std::make_unique<ScriptedEngines>(script));
  const std::vector<int> lengths{6, 11, 3, 8, 14, 5};
  for (int frame = 0; frame < 5; ++frame) {
    Picture picture(600, 380);
    for (std::size_t i = 0; i < lengths.size(); ++i)
      picture.word(30 + (i % 2) * 200, 20 + 60 * static_cast<int>(i), lengths[i]);
    picture.word(400, 20 + 60 * 2, 15 + frame);  // the line that changes
    const int readsBefore = script.reads;
    const auto observations = recognizer->perform(picture.pixels.view(), at(GetParam()));
    expectSameObservations(observations, aloneOf(picture, GetParam()),
                           "frame " + std::to_string(frame));
    if (frame > 0) {
      EXPECT_EQ(script.reads - readsBefore, 1) << "frame " << frame;
    }
  }
  const LineReadCacheStats stats = recognizer->lineReadCacheStats();
  EXPECT_EQ(stats.misses, static_cast<std::size_t>(script.reads));
  EXPECT_EQ(stats.hits, 4 * lengths.size());
}

// A line that moved elsewhere keeps its prepared pixels: it is not read again, and its boxes are
// where it now stands.
TEST_P(RememberedLines, AMovedLineIsNotReadAgainAndIsBoxedWhereItNowIs) {
  Script script;
  script.respond = [](const GrayView& line, int) { return readThePixels(line); };
  const auto recognizer = makeLineRecognizer(std::make_unique<ScriptedEngines>(script));
  Picture before(500, 300);
  before.word(40, 30, 9);
  recognizer->perform(before.pixels.view(), at(GetParam()));
  const int reads = script.reads;

  Picture after(500, 300);
  after.word(210, 170, 9);
  const auto observations = recognizer->perform(after.pixels.view(), at(GetParam()));
  EXPECT_EQ(script.reads, reads);
  EXPECT_EQ(recognizer->lineReadCacheStats().hits, 1u);
  expectSameObservations(observations, aloneOf(after, GetParam()), "moved");
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_NEAR(observations[0].boundingBox.x, 210.0 / 500, 1.0 / 500);
  EXPECT_NEAR(observations[0].boundingBox.y, 1 - 181.0 / 300, 1.0 / 300);
}

// A picture whose every line is new is read in full.
TEST_P(RememberedLines, APictureOfNewLinesIsReadInFull) {
  Script script;
  script.respond = [](const GrayView& line, int) { return readThePixels(line); };
  const auto recognizer = makeLineRecognizer(std::make_unique<ScriptedEngines>(script));
  Picture first(400, 300);
  for (int i = 0; i < 4; ++i) first.word(30, 20 + 60 * i, 3 + i);
  recognizer->perform(first.pixels.view(), at(GetParam()));
  const int reads = script.reads;

  Picture second(400, 300);
  for (int i = 0; i < 4; ++i) second.word(30, 20 + 60 * i, 10 + i);
  expectSameObservations(recognizer->perform(second.pixels.view(), at(GetParam())),
                         aloneOf(second, GetParam()), "new lines");
  EXPECT_EQ(script.reads - reads, 4);
  EXPECT_EQ(recognizer->lineReadCacheStats().hits, 0u);
}

INSTANTIATE_TEST_SUITE_P(Levels, RememberedLines,
                         testing::Values(RecognitionLevel::fast, RecognitionLevel::accurate));

// Reads are remembered for the engine settings they were made with; another level enlarges the
// crops differently and reads them afresh.
TEST(LineRecognizer, ReadsAreRememberedPerLevelAndLanguages) {
  Script script;
  script.respond = [](const GrayView& line, int) { return readThePixels(line); };
  const auto recognizer = makeLineRecognizer(std::make_unique<ScriptedEngines>(script));
  Picture picture(300, 100);
  picture.word(40, 40, 5);
  recognizer->perform(picture.pixels.view(), at(RecognitionLevel::fast));
  recognizer->perform(picture.pixels.view(), at(RecognitionLevel::accurate));
  RecognitionRequest english = at(RecognitionLevel::fast);
  english.languages = {"en-US"};
  recognizer->perform(picture.pixels.view(), english);
  EXPECT_EQ(script.reads, 3);
  recognizer->perform(picture.pixels.view(), english);
  recognizer->perform(picture.pixels.view(), at(RecognitionLevel::accurate));
  EXPECT_EQ(script.reads, 3);
  EXPECT_EQ(recognizer->lineReadCacheStats().hits, 2u);
}

// The accurate level's second look is remembered too: the same token elsewhere is settled the same
// way without a read.
TEST(LineRecognizer, TheSecondLookIsRememberedWithTheLine) {
  const std::u16string first = u"mnop8kxrstuvwabc";
  std::u16string second = first;
  second[4] = u'B';
  Script script;
  script.respond = [&](const GrayView& line, int read) {
    // Every line here is doubtful at first: the engine's reads alternate plain and heavier.
    const bool heavier = read % 2 == 1;
    const PixelRect ink = inkBox(line);
    const double advance = ink.width / 16.0;
    const std::u16string& text = heavier ? second : first;
    EngineLine seen;
    seen.text = text;
    seen.box = ink;
    seen.confidence = 90;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int left = ink.x + static_cast<int>(std::lround(static_cast<double>(i) * advance));
      seen.symbols.push_back({text.substr(i, 1),
                              {left, ink.y, static_cast<int>(advance) - 1, ink.height},
                              i == 4 && !heavier ? 60.0f : 96.0f});
    }
    return std::vector<EngineLine>{seen};
  };
  const auto recognizer = makeLineRecognizer(std::make_unique<ScriptedEngines>(script));
  Picture picture(400, 200);
  picture.word(40, 40, 16);
  const auto once = recognizer->perform(picture.pixels.view(), at(RecognitionLevel::accurate));
  ASSERT_EQ(script.reads, 2);
  Picture moved(400, 200);
  moved.word(100, 120, 16);
  const auto again = recognizer->perform(moved.pixels.view(), at(RecognitionLevel::accurate));
  EXPECT_EQ(script.reads, 2);
  ASSERT_EQ(once.size(), 1u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(once[0].top->string, second);
  EXPECT_EQ(again[0].top->string, second);
}

// Over a long stream of pictures of new lines the remembered reads stay within their capacity,
// the oldest going first, while the latest picture's lines are still at hand.
TEST(LineRecognizer, RememberedReadsStayWithinTheirCapacityOverALongStream) {
  Script script;
  script.respond = [](const GrayView& line, int) { return readThePixels(line); };
  constexpr std::size_t kCapacity = 160 * 1024;
  const auto recognizer = makeLineRecognizer(std::make_unique<ScriptedEngines>(script), kCapacity);
  // Three lines of new lengths a picture; each length comes back every twenty pictures.
  const auto pictureOf = [](int frame) {
    Picture picture(600, 200);
    for (int i = 0; i < 3; ++i) picture.word(20, 20 + 60 * i, 1 + (frame * 3 + i) % 60);
    return picture;
  };
  for (int frame = 0; frame < 60; ++frame) {
    recognizer->perform(pictureOf(frame).pixels.view(), at(RecognitionLevel::fast));
    const LineReadCacheStats stats = recognizer->lineReadCacheStats();
    ASSERT_LE(stats.bytes, kCapacity) << "frame " << frame;
    EXPECT_EQ(stats.capacity, kCapacity);
  }
  const LineReadCacheStats full = recognizer->lineReadCacheStats();
  EXPECT_LT(full.entries, full.misses);  // some were dropped
  EXPECT_GT(full.bytes, kCapacity / 2);

  const int reads = script.reads;
  recognizer->perform(pictureOf(59).pixels.view(), at(RecognitionLevel::fast));
  EXPECT_EQ(script.reads, reads);  // the latest are kept
  recognizer->perform(pictureOf(0).pixels.view(), at(RecognitionLevel::fast));
  EXPECT_EQ(script.reads, reads + 3);  // the oldest were dropped
}

}  // namespace
}  // namespace otter::recognition
