// Recognition of the committed screenshot fixtures (tests/fixtures, made by make_fixtures.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "platform/text/image_decoder.h"
#include "platform/text/text_engine.h"
#include "vision/recognition/line_recognizer.h"

namespace otter::recognition {
namespace {

struct TopLeft {
  double x, y, w, h;
};

TopLeft topLeft(const NormalizedRect& r) {
  return {r.x, 1.0 - r.y - r.height, r.width, r.height};
}

double intersection(const TopLeft& a, const TopLeft& b) {
  const double ix = std::max(0.0, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
  const double iy = std::max(0.0, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
  return ix * iy;
}

double iou(const TopLeft& a, const TopLeft& b) {
  const double inter = intersection(a, b);
  return inter / (a.w * a.h + b.w * b.h - inter);
}

std::u16string utf16(const std::string& s) {
  const auto u = icu::UnicodeString::fromUTF8(s);
  return {reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length())};
}

struct Fixture {
  nlohmann::json doc;
  platform::PixelBuffer picture;
};

Fixture load(const std::string& name) {
  const std::string base = std::string(OTTER_SOURCE_DIR) + "/tests/fixtures/" + name;
  std::ifstream in(base + ".json");
  Fixture f{nlohmann::json::parse(in), {}};
  auto picture = platform::decodeImageFile(base + ".png");
  if (!picture) throw std::runtime_error("cannot read " + base + ".png");
  f.picture = std::move(*picture);
  return f;
}

TextRecognizer& recognizer() {
  static const std::unique_ptr<TextRecognizer> shared =
      makeLineRecognizer(platform::makeTesseractEngines());
  return *shared;
}

std::vector<TextObservation> recognize(const Fixture& f, RecognitionLevel level) {
  RecognitionRequest request;
  request.level = level;
  return recognizer().perform(f.picture.view(), request);
}

// Items read exactly, with the box of the text's symbols on the planted text.
int exactReads(const Fixture& f, const std::vector<TextObservation>& observations) {
  int exact = 0;
  for (const auto& item : f.doc["items"]) {
    const std::u16string text = utf16(item["text"]);
    const TopLeft truth{item["box"][0], item["box"][1], item["box"][2], item["box"][3]};
    bool found = false;
    for (const auto& o : observations) {
      const auto at = o.top->string.find(text);
      if (at == std::u16string::npos) continue;
      const auto box =
          o.top->boundingBox(static_cast<long long>(at), static_cast<long long>(at + text.size()));
      found = found || (box && iou(topLeft(*box), truth) >= 0.5);
    }
    exact += found;
  }
  return exact;
}

class FixtureRecognition
    : public testing::TestWithParam<std::tuple<const char*, RecognitionLevel>> {};

TEST_P(FixtureRecognition, EveryPlantedItemLiesInARecognisedLine) {
  const auto [name, level] = GetParam();
  const Fixture f = load(name);
  const auto observations = recognize(f, level);
  for (const auto& item : f.doc["items"]) {
    const TopLeft truth{item["box"][0], item["box"][1], item["box"][2], item["box"][3]};
    const bool covered = std::any_of(observations.begin(), observations.end(), [&](auto& o) {
      return intersection(topLeft(o.boundingBox), truth) >= 0.8 * truth.w * truth.h;
    });
    EXPECT_TRUE(covered) << name << ": " << item["text"];
  }
}

TEST_P(FixtureRecognition, LinesAreWellFormedAndInReadingOrder) {
  const auto [name, level] = GetParam();
  const Fixture f = load(name);
  const auto observations = recognize(f, level);
  double previousTop = -1;
  for (const auto& o : observations) {
    ASSERT_TRUE(o.top.has_value());
    const std::u16string& s = o.top->string;
    EXPECT_FALSE(s.empty());
    EXPECT_NE(s.back(), u'\n');
    EXPECT_GE(o.top->confidence, 0.0f);
    EXPECT_LE(o.top->confidence, 1.0f);
    const TopLeft line = topLeft(o.boundingBox);
    EXPECT_GE(line.x, 0.0);
    EXPECT_LE(line.x + line.w, 1.0 + 1e-9);
    // Rows run downwards: a line never starts above the middle of an earlier row's line.
    EXPECT_GE(line.y + line.h, previousTop);
    previousTop = std::max(previousTop, line.y);
    // Symbols are in order, inside the string, cover every non-space code unit and sit in the
    // line's box.
    std::vector<bool> covered(s.size(), false);
    int end = 0;
    for (const auto& sym : o.top->symbols) {
      EXPECT_GE(sym.begin, end);
      EXPECT_LT(sym.begin, sym.end);
      ASSERT_LE(sym.end, static_cast<int>(s.size()));
      for (int i = sym.begin; i < sym.end; ++i) covered[i] = true;
      end = sym.end;
      const TopLeft b = topLeft(sym.box);
      EXPECT_GE(intersection(b, line), 0.999 * b.w * b.h);
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
      EXPECT_TRUE(s[i] == u' ' || covered[i]) << "code unit " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screenshots, FixtureRecognition,
    testing::Combine(testing::Values("editor_light_14", "terminal_dark_14", "settings_light_16",
                                     "chat_dark_16", "form_light_20", "editor_dark_20",
                                     "notice_light_26", "dashboard_dark_26", "desktop_1080p"),
                     testing::Values(RecognitionLevel::accurate, RecognitionLevel::fast)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) +
             (std::get<1>(info.param) == RecognitionLevel::fast ? "_fast" : "_accurate");
    });

TEST(FixtureRecognitionAccuracy, LargeAndFormTextIsReadExactly) {
  for (const char* name : {"form_light_20", "editor_dark_20", "dashboard_dark_26"}) {
    const Fixture f = load(name);
    EXPECT_EQ(exactReads(f, recognize(f, RecognitionLevel::accurate)),
              static_cast<int>(f.doc["items"].size()))
        << name;
  }
}

TEST(FixtureRecognitionAccuracy, MostPlantedItemsAreReadExactlyWithTheirBoxes) {
  int items = 0, exact = 0;
  for (const char* name : {"editor_light_14", "terminal_dark_14", "settings_light_16",
                           "chat_dark_16", "notice_light_26", "desktop_1080p"}) {
    const Fixture f = load(name);
    items += static_cast<int>(f.doc["items"].size());
    exact += exactReads(f, recognize(f, RecognitionLevel::accurate));
  }
  EXPECT_GE(exact * 100, items * 75) << exact << " of " << items;
}

// Within the box of a planted value that has no space, the recognised text has none either:
// the recogniser splits long monospaced tokens, and the split is undone where the characters
// stand one advance apart.
TEST(FixtureRecognitionAccuracy, MonospacedTokensAreNotSplit) {
  for (const char* name : {"editor_light_14", "settings_light_16", "desktop_1080p"}) {
    const Fixture f = load(name);
    const auto observations = recognize(f, RecognitionLevel::accurate);
    for (const auto& item : f.doc["items"]) {
      if (std::string(item["text"]).find(' ') != std::string::npos) continue;
      const TopLeft truth{item["box"][0], item["box"][1], item["box"][2], item["box"][3]};
      for (const auto& o : observations) {
        // The stretch of the line from the first to the last symbol inside the value's box.
        int first = -1, last = -1;
        for (const auto& sym : o.top->symbols) {
          const TopLeft b = topLeft(sym.box);
          if (intersection(b, truth) < 0.5 * b.w * b.h) continue;
          if (first < 0) first = sym.begin;
          last = sym.end;
        }
        if (first < 0) continue;
        const std::u16string inside = o.top->string.substr(first, last - first);
        EXPECT_EQ(inside.find(u' '), std::u16string::npos) << name << ": " << item["text"];
      }
    }
  }
}

TEST(FixtureRecognitionAccuracy, NoTextNoLines) {
  const Fixture f = load("blank");
  EXPECT_TRUE(recognize(f, RecognitionLevel::accurate).empty());
  EXPECT_TRUE(recognize(f, RecognitionLevel::fast).empty());
}

TEST(FixtureRecognitionAccuracy, EmptyPictureIsAnError) {
  RecognitionRequest request;
  EXPECT_THROW(recognizer().perform(platform::PixelView{}, request), RecognitionError);
}

}  // namespace
}  // namespace otter::recognition
