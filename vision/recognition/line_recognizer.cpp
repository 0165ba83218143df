#include "vision/recognition/line_recognizer.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vision/recognition/glyph_consensus.h"
#include "vision/recognition/odd_words.h"
#include "vision/recognition/symbol_confidence.h"
#include "vision/recognition/text_regions.h"

namespace otter::recognition {

namespace {

bool isSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

platform::EngineSettings settingsOf(const RecognitionRequest& request) {
  return {request.languages, request.usesLanguageCorrection};
}

// What one crop gave for one of its lines.
struct CropLine {
  NormalizedRect box;  // the engine's line box
  LineReading reading;
};

// Places what the engine read of one line image (normally one line, but the engine may split it)
// on the picture: `place` tells where the image lies (its origin and scale), `read.ink` what ink
// it holds. Each symbol goes to its place in its line's text.
std::vector<CropLine> readingsOf(RememberedRead read, const LineImage& place, int pictureWidth,
                                 int pictureHeight) {
  const auto toPicture = [&](const PixelRect& box) {
    return normalizedFromPixels(place.toPicture(box, pictureWidth, pictureHeight), pictureWidth,
                                pictureHeight);
  };
  std::vector<CropLine> out;
  for (platform::EngineLine& seen : read.lines) {
    CropLine found;
    std::u16string& string = found.reading.text.string;
    string = std::move(seen.text);
    while (!string.empty() && isSpace(string.back())) string.pop_back();
    found.box = toPicture(seen.box);
    found.reading.text.confidence = std::clamp(seen.confidence / 100.0f, 0.0f, 1.0f);
    std::size_t cursor = 0;
    for (const platform::EngineSymbol& symbol : seen.symbols) {
      // The symbol's place in the line's text: the next occurrence after the previous symbol.
      std::size_t at = cursor;
      while (at < string.size() && isSpace(string[at])) ++at;
      if (string.compare(at, symbol.text.size(), symbol.text) != 0) {
        at = string.find(symbol.text, cursor);
        if (at == std::u16string::npos) continue;
      }
      RecognizedText::Symbol placed;
      placed.begin = static_cast<int>(at);
      placed.end = static_cast<int>(at + symbol.text.size());
      placed.box = toPicture(symbol.box);
      found.reading.text.symbols.push_back(placed);
      found.reading.confidences.push_back(symbol.confidence);
      found.reading.spans.push_back({place.originX + symbol.box.x / place.scale,
                                     place.originX + symbol.box.right() / place.scale});
      cursor = at + symbol.text.size();
    }
    out.push_back(std::move(found));
  }

  // Lines that came out empty carry nothing to report.
  std::erase_if(out, [](const CropLine& found) { return found.reading.text.string.empty(); });
  for (CropLine& found : out) {
    found.reading.ink = read.ink;
    closeFalseSpaces(found.reading);
    settleSpacesAndUnderscores(found.reading, pictureWidth, pictureHeight);
  }
  return out;
}

// The images of one line that the engine may be given, made only when a read is not remembered:
// enlarging a crop costs more than looking it up.
class LineImages {
 public:
  LineImages(const GrayImage& picture, const PixelRect& line, double scale)
      : crop_(prepareLine(picture, line, 1)), scale_(scale) {}

  // The line as prepared at scale 1: with the scale, what every image of it is made from.
  const LineImage& crop() const { return crop_; }
  double scale() const { return scale_; }

  // Where the images lie on the picture.
  LineImage place() const {
    LineImage place;
    place.originX = crop_.originX;
    place.originY = crop_.originY;
    place.scale = scale_;
    return place;
  }

  LineImage image(LineRead read) {
    if (!enlarged_) enlarged_ = enlargedLine(crop_, scale_);
    return read == LineRead::plain ? *enlarged_ : withHeavierStrokes(*enlarged_);
  }

 private:
  LineImage crop_;
  double scale_ = 1;
  std::optional<LineImage> enlarged_;
};

// What the engine reads of one image of the line: remembered from an identical image, or read now.
RememberedRead engineRead(platform::LineEngine& engine, LineReadCache& cache,
                          const platform::EngineSettings& settings, LineImages& images,
                          LineRead read) {
  const LineKey key(settings, images.crop().image, images.scale(), read);
  if (std::optional<RememberedRead> known = cache.find(key)) return std::move(*known);
  const LineImage image = images.image(read);
  const platform::GrayView view{image.image.pixels.data(), image.image.width, image.image.height};
  RememberedRead fresh{engine.read(view), inkOf(image)};
  if (read == LineRead::plain) readOddWordsAlone(engine, view, fresh.lines);
  cache.remember(key, fresh);
  return fresh;
}

// A monospaced line (code, terminals) with a token-like word, eight letters, digits or signs or
// more, that holds a doubtful symbol: keys and passwords mix digits with letters that look alike
// at these sizes.
bool worthSecondLook(const LineReading& reading) {
  if (monospaceAdvance(reading) <= 0) return false;
  constexpr int kTokenLength = 8;
  const std::u16string& string = reading.text.string;
  const std::vector<RecognizedText::Symbol>& symbols = reading.text.symbols;
  int length = 0;
  bool doubtful = false;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i == 0 || symbols[i].begin != symbols[i - 1].end) {
      length = 0;
      doubtful = false;
    }
    const bool ascii = symbols[i].end == symbols[i].begin + 1 &&
                       string[static_cast<std::size_t>(symbols[i].begin)] > u' ' &&
                       string[static_cast<std::size_t>(symbols[i].begin)] < 0x7f;
    length = ascii && length >= 0 ? length + 1 : -1;
    doubtful = doubtful || reading.confidences[i] < kSecondLookDoubt;
    if (length >= kTokenLength && doubtful) return true;
  }
  return false;
}

TextObservation observationOf(const NormalizedRect& lineBox, RecognizedText text) {
  TextObservation observation;
  observation.boundingBox = lineBox;
  // The line's box holds all of its symbols (the engine's own line box can leave out descenders
  // and underscores).
  for (const RecognizedText::Symbol& symbol : text.symbols)
    observation.boundingBox = unionOf(observation.boundingBox, symbol.box);
  observation.top = std::move(text);
  return observation;
}

std::size_t workersWanted() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 4);
}

class ParallelLineRecognizer final : public LineRecognizer {
 public:
  ParallelLineRecognizer(std::unique_ptr<platform::LineEngines> engines, std::size_t cacheBytes)
      : engines_(std::move(engines)), cache_(cacheBytes) {
    // Loading the models takes about a fifth of a second: it starts now, so that it goes on
    // while the caller decodes the picture and the lines are found.
    engines_->preload(settingsOf(RecognitionRequest{}), workersWanted());
  }

  std::vector<TextObservation> perform(const platform::PixelView& picture,
                                       const RecognitionRequest& request) override {
    if (!picture.data || picture.width <= 0 || picture.height <= 0)
      throw RecognitionError("the picture is empty");
    const GrayImage gray = toGray(picture);
    const std::vector<PixelRect> lines = findTextLines(gray);
    if (lines.empty()) return {};

    const std::size_t workerCount = std::min<std::size_t>(workersWanted(), lines.size());
    const platform::EngineSettings settings = settingsOf(request);
    std::vector<platform::LineEngine*> engines;
    try {
      engines = engines_->engines(settings, workerCount);
    } catch (const platform::EngineError& error) {
      throw RecognitionError(error.what());
    }

    // Screen text is small for the models: read enlarged crops when accuracy matters.
    const double scale = request.level == RecognitionLevel::accurate ? 1.5 : 1.0;
    // Reading time grows with a line's length in letters (width over height). Workers take the
    // longest unread line next, so no long line is left for the end while the others idle;
    // results stay in line order.
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto cost = [&](std::size_t i) {
      return static_cast<double>(lines[i].width) / std::max(1, lines[i].height);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });
    std::vector<std::vector<CropLine>> perLine(lines.size());
    std::atomic<std::size_t> next{0};
    auto work = [&](platform::LineEngine& engine) {
      for (std::size_t k = next++; k < order.size(); k = next++) {
        const std::size_t i = order[k];
        LineImages images(gray, lines[i], scale);
        const auto readingsFor = [&](LineRead read) {
          return readingsOf(engineRead(engine, cache_, settings, images, read), images.place(),
                            picture.width, picture.height);
        };
        std::vector<CropLine> found = readingsFor(LineRead::plain);
        // Accurate reading looks once more, with heavier strokes, at the lines where that can
        // settle a look-alike.
        if (request.level == RecognitionLevel::accurate && found.size() == 1 &&
            worthSecondLook(found.front().reading)) {
          const std::vector<CropLine> again = readingsFor(LineRead::heavierStrokes);
          if (again.size() == 1) settleLookAlikes(found.front().reading, again.front().reading);
        }
        perLine[i] = std::move(found);
      }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t w = 1; w < workerCount; ++w)
      helpers.emplace_back([&, w] { work(*engines[w]); });
    work(*engines[0]);
    helpers.clear();

    // Glyphs read with confidence settle the doubtful ones of the same font anywhere on the
    // picture, so this waits for every line.
    std::vector<LineOnPicture> readings;
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (CropLine& found : perLine[i]) readings.push_back({lines[i], &found.reading});
    settleByLikeGlyphs(gray, readings);

    std::vector<TextObservation> observations;
    for (auto& found : perLine) {
      for (CropLine& line : found) {
        straightenQuotes(line.reading);
        const std::size_t known =
            std::min(line.reading.text.symbols.size(), line.reading.confidences.size());
        for (std::size_t i = 0; i < known; ++i) {
          line.reading.text.symbols[i].confidence =
              std::clamp(line.reading.confidences[i] / 100.0f, 0.0f, 1.0f);
        }
        observations.push_back(observationOf(line.box, std::move(line.reading.text)));
      }
    }
    return observations;
  }

  LineReadCacheStats lineReadCacheStats() const override { return cache_.stats(); }

 private:
  std::unique_ptr<platform::LineEngines> engines_;
  LineReadCache cache_;
};

}  // namespace

std::unique_ptr<LineRecognizer> makeLineRecognizer(std::unique_ptr<platform::LineEngines> engines,
                                                   std::size_t cacheBytes) {
  return std::make_unique<ParallelLineRecognizer>(std::move(engines), cacheBytes);
}

}  // namespace otter::recognition
