// Underscores and spaces of monospaced code, read by the real engine from the pictures in
// monospace_lines/ (made by make_lines.py): two fonts, 14 to 20 pixels, dark on light and light on
// dark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "platform/text/image_decoder.h"
#include "platform/text/text_engine.h"
#include "vision/recognition/line_recognizer.h"
#include "vision/recognition/text_regions.h"

namespace otter::recognition {
namespace {

std::string utf8(const std::u16string& s) {
  std::string out;
  icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
  return out;
}

platform::PixelBuffer picture(const std::string& name) {
  const std::string path = std::string(OTTER_SOURCE_DIR) +
                           "/tests/unit/vision/recognition/monospace_lines/" + name + ".png";
  auto decoded = platform::decodeImageFile(path);
  if (!decoded) throw std::runtime_error("cannot read " + path);
  return std::move(*decoded);
}

TextRecognizer& recognizer() {
  static const std::unique_ptr<TextRecognizer> shared =
      makeLineRecognizer(platform::makeTesseractEngines());
  return *shared;
}

class MonospaceLinePictures : public testing::TestWithParam<const char*> {};

// Each line of the picture, as far as its underscores and spaces go (the tokens' tails hold
// look-alikes the engine may misread, which is another matter).
TEST_P(MonospaceLinePictures, UnderscoresAndSpacesComeOutAsDrawn) {
  const platform::PixelBuffer pixels = picture(GetParam());
  const auto observations = recognizer().perform(pixels.view(), RecognitionRequest{});
  std::string read;
  for (const TextObservation& o : observations) read += utf8(o.top->string) + "\n";
  for (const std::u16string expected : {
           u"export GITHUB_TOKEN=ghp_Rk7TmQx9bVnZc8WpYsHd6FgJ",
           u"AWS_SECRET_ACCESS_KEY = wJalrXUtnFEMIK7MDENGb",
           u"client_secret = '",
           u"class Session: def __init__(self, token):",
           u" first  second  third  fourth",
           u"x=y; MAX_RETRY_COUNT = 5;",
       }) {
    bool found = false;
    for (const TextObservation& o : observations)
      found = found || o.top->string.find(expected) != std::u16string::npos;
    EXPECT_TRUE(found) << "no line holds \"" << utf8(expected) << "\" in:\n" << read;
  }
  // Every underscore has a symbol, whoever read it.
  for (const TextObservation& o : observations) {
    const RecognizedText& text = *o.top;
    for (std::size_t at = text.string.find(u'_'); at != std::u16string::npos;
         at = text.string.find(u'_', at + 1))
      EXPECT_TRUE(text.boundingBox(static_cast<long long>(at), static_cast<long long>(at) + 1))
          << utf8(text.string) << " at " << at;
  }
}

// However low the font sets its underscores, the lines found hold all the ink of the picture.
TEST_P(MonospaceLinePictures, LinesHoldAllTheirInk) {
  const platform::PixelBuffer pixels = picture(GetParam());
  const GrayImage gray = toGray(pixels.view());
  const std::vector<PixelRect> lines = findTextLines(gray);
  const int paper = gray.at(0, 0);
  int outside = 0;
  for (int y = 0; y < gray.height; ++y)
    for (int x = 0; x < gray.width; ++x) {
      if (std::abs(gray.at(x, y) - paper) < 96) continue;
      bool inside = false;
      for (const PixelRect& line : lines)
        inside = inside || (x >= line.x && x < line.right() && y >= line.y && y < line.bottom());
      outside += inside ? 0 : 1;
    }
  EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(FontsSizesAndThemes, MonospaceLinePictures,
                         testing::Values("nanum_light_14", "nanum_dark_14", "nanum_light_16",
                                         "nanum_dark_16", "nanum_light_18", "nanum_dark_18",
                                         "nanum_light_20", "nanum_dark_20", "dejavu_light_14",
                                         "dejavu_dark_14", "dejavu_light_16", "dejavu_dark_16",
                                         "dejavu_light_18", "dejavu_dark_18", "dejavu_light_20",
                                         "dejavu_dark_20"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace otter::recognition
