// Text recognition with Tesseract: lines are found and cleaned up here, then each line is read on
// its own (single-line page mode), by one Tesseract instance per worker thread. Spaces that the
// recogniser invents inside monospaced tokens are taken out again (see closeFalseSpaces).
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/text_recognizer.h"
#include "vision/recognition/glyph_consensus.h"
#include "vision/recognition/text_regions.h"

namespace otter::platform {

namespace {

struct TessApiDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};
using TessApi = std::unique_ptr<tesseract::TessBaseAPI, TessApiDeleter>;

struct TessTextDeleter {
  void operator()(char* text) const { delete[] text; }
};
using TessText = std::unique_ptr<char, TessTextDeleter>;

std::u16string toUtf16(std::string_view utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                        static_cast<std::size_t>(text.length()));
}

bool isSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

std::string tesseractLanguages(const std::vector<std::string>& languages) {
  std::string joined;
  for (const std::string& language : languages) {
    const std::string code = language.substr(0, language.find_first_of("-_"));
    const char* name = code == "ko" ? "kor" : code == "en" ? "eng" : nullptr;
    if (!name || joined.find(name) != std::string::npos) continue;
    if (!joined.empty()) joined += '+';
    joined += name;
  }
  return joined.empty() ? "eng" : joined;
}

struct EngineKey {
  std::string languages;
  bool languageCorrection = false;
  auto operator<=>(const EngineKey&) const = default;
};

// Debian's Tesseract runs parts of its networks in OpenMP parallel regions, and on a small
// machine the runtime's default team is several times slower than one thread (the lines are
// already read in parallel, one engine per worker). The limit on active levels belongs to the
// calling thread, so every thread sets it before it calls Tesseract.
void readOnThisThreadOnly() {
  omp_set_max_active_levels(0);
}

TessApi startTesseract(const EngineKey& key) {
  readOnThisThreadOnly();
  // Dictionaries only help language correction; without it they bend tokens into words.
  const std::string dawg = key.languageCorrection ? "1" : "0";
  std::vector<std::string> names{"load_system_dawg", "load_freq_dawg", "debug_file"};
  std::vector<std::string> values{dawg, dawg, "/dev/null"};
  TessApi api(new tesseract::TessBaseAPI());
  if (api->Init(nullptr, key.languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                &values, false) != 0)
    return nullptr;
  api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  api->SetVariable("preserve_interword_spaces", "1");
  api->SetVariable("user_defined_dpi", "96");
  api->SetVariable("tessedit_do_invert", "0");
  return api;
}

// What one crop gave for one of its lines.
struct CropLine {
  NormalizedRect box;  // Tesseract's line box
  LineReading reading;
};

// Reads one prepared line crop (normally one line, but Tesseract may split it).
std::vector<CropLine> readLine(tesseract::TessBaseAPI& api, const LineImage& line, int pictureWidth,
                               int pictureHeight) {
  std::vector<CropLine> out;
  readOnThisThreadOnly();
  api.SetImage(line.image.pixels.data(), line.image.width, line.image.height, 1, line.image.width);
  api.SetSourceResolution(96);
  if (api.Recognize(nullptr) != 0) return out;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return out;

  CropLine* current = nullptr;
  std::size_t cursor = 0;
  do {
    if (it->Empty(tesseract::RIL_SYMBOL)) continue;
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || !current) {
      TessText text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      std::u16string string = text ? toUtf16(text.get()) : std::u16string();
      while (!string.empty() && isSpace(string.back())) string.pop_back();
      int l = 0, t = 0, r = 0, b = 0;
      it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
      CropLine found;
      found.box = normalizedFromPixels(line.toPicture(l, t, r, b, pictureWidth, pictureHeight),
                                       pictureWidth, pictureHeight);
      found.reading.text.string = std::move(string);
      found.reading.text.confidence =
          std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
      out.push_back(std::move(found));
      current = &out.back();
      cursor = 0;
    }
    TessText symbolText(it->GetUTF8Text(tesseract::RIL_SYMBOL));
    if (!symbolText) continue;
    const std::u16string symbol = toUtf16(symbolText.get());
    if (symbol.empty()) continue;
    // Place the symbol in the line's string: the next occurrence after the previous symbol.
    RecognizedText& recognized = current->reading.text;
    const std::u16string& string = recognized.string;
    std::size_t at = cursor;
    while (at < string.size() && isSpace(string[at])) ++at;
    if (string.compare(at, symbol.size(), symbol) != 0) {
      at = string.find(symbol, cursor);
      if (at == std::u16string::npos) continue;
    }
    int l = 0, t = 0, r = 0, b = 0;
    if (!it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b)) continue;
    RecognizedText::Symbol placed;
    placed.begin = static_cast<int>(at);
    placed.end = static_cast<int>(at + symbol.size());
    placed.box = normalizedFromPixels(line.toPicture(l, t, r, b, pictureWidth, pictureHeight),
                                      pictureWidth, pictureHeight);
    recognized.symbols.push_back(placed);
    current->reading.confidences.push_back(it->Confidence(tesseract::RIL_SYMBOL));
    current->reading.spans.push_back(
        {line.originX + l / line.scale, line.originX + r / line.scale});
    cursor = at + symbol.size();
  } while (it->Next(tesseract::RIL_SYMBOL));

  // Lines that came out empty carry nothing to report.
  std::erase_if(out, [](const CropLine& found) { return found.reading.text.string.empty(); });
  for (CropLine& found : out) {
    found.reading.ink = inkOf(line);
    closeFalseSpaces(found.reading);
  }
  return out;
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
    doubtful = doubtful || reading.confidences[i] < kDoubtfulSymbol;
    if (length >= kTokenLength && doubtful) return true;
  }
  return false;
}

TextObservation observationOf(const NormalizedRect& lineBox, RecognizedText text) {
  TextObservation observation;
  observation.boundingBox = lineBox;
  // The line's box holds all of its symbols (Tesseract's own line box can leave out descenders
  // and underscores).
  for (const RecognizedText::Symbol& symbol : text.symbols)
    observation.boundingBox = unionOf(observation.boundingBox, symbol.box);
  observation.top = std::move(text);
  return observation;
}

class TesseractRecognizer final : public TextRecognizer {
 public:
  TesseractRecognizer() {
    // Leptonica reports through stderr; the programs never write there.
    setMsgSeverity(L_SEVERITY_NONE);
    // Loading the models takes about a fifth of a second: it starts now, so that it goes on
    // while the caller decodes the picture and the lines are found.
    preload_ = std::jthread([this] {
      const RecognitionRequest usual;
      const EngineKey key{tesseractLanguages(usual.languages), usual.usesLanguageCorrection};
      preloaded_ = {key, startEngines(key, workersWanted())};
    });
  }

  std::vector<TextObservation> perform(const PixelView& picture,
                                       const RecognitionRequest& request) override {
    if (!picture.data || picture.width <= 0 || picture.height <= 0)
      throw RecognitionError("the picture is empty");
    const GrayImage gray = toGray(picture);
    const std::vector<PixelRect> lines = findTextLines(gray);
    if (lines.empty()) return {};

    const EngineKey key{tesseractLanguages(request.languages), request.usesLanguageCorrection};
    const std::size_t workerCount = std::min<std::size_t>(workersWanted(), lines.size());
    std::vector<TessApi>& engines = enginesFor(key, workerCount);

    // Screen text is small for the models: read enlarged crops when accuracy matters.
    const double scale = request.level == RecognitionLevel::accurate ? 1.5 : 1.0;
    // Reading time grows with a line's length in letters (width over height). Workers take the
    // longest unread line next, so no long line is left for the end while the others idle; results
    // stay in line order.
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto cost = [&](std::size_t i) {
      return static_cast<double>(lines[i].width) / std::max(1, lines[i].height);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });
    std::vector<std::vector<CropLine>> perLine(lines.size());
    std::atomic<std::size_t> next{0};
    auto work = [&](tesseract::TessBaseAPI& api) {
      for (std::size_t k = next++; k < order.size(); k = next++) {
        const std::size_t i = order[k];
        const LineImage crop = prepareLine(gray, lines[i], scale);
        std::vector<CropLine> found = readLine(api, crop, picture.width, picture.height);
        // Accurate reading looks once more, with heavier strokes, at the lines where that can
        // settle a look-alike.
        if (request.level == RecognitionLevel::accurate && found.size() == 1 &&
            worthSecondLook(found.front().reading)) {
          const std::vector<CropLine> again =
              readLine(api, withHeavierStrokes(crop), picture.width, picture.height);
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
        observations.push_back(observationOf(line.box, std::move(line.reading.text)));
      }
    }
    return observations;
  }

 private:
  static std::size_t workersWanted() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 4);
  }

  // Instances of one configuration, started together; a null one failed to start.
  static std::vector<TessApi> startEngines(const EngineKey& key, std::size_t count) {
    std::vector<TessApi> engines(count);
    std::vector<std::jthread> starters;
    for (std::size_t i = 0; i < count; ++i)
      starters.emplace_back([&engines, &key, i] { engines[i] = startTesseract(key); });
    return engines;
  }

  // Tesseract instances for one configuration, started together on first use.
  std::vector<TessApi>& enginesFor(const EngineKey& key, std::size_t count) {
    if (preload_.joinable()) {
      preload_.join();
      engines_[preloaded_.first] = std::move(preloaded_.second);
    }
    std::vector<TessApi>& engines = engines_[key];
    if (engines.size() < count) {
      std::vector<TessApi> more = startEngines(key, count - engines.size());
      std::move(more.begin(), more.end(), std::back_inserter(engines));
    }
    if (std::any_of(engines.begin(), engines.end(), [](const TessApi& api) { return !api; })) {
      engines.clear();
      throw RecognitionError("could not load the text recognition models for " + key.languages);
    }
    return engines;
  }

  std::map<EngineKey, std::vector<TessApi>> engines_;
  std::pair<EngineKey, std::vector<TessApi>> preloaded_;
  std::jthread preload_;  // last: joined before the engines go
};

}  // namespace

std::unique_ptr<TextRecognizer> makeTextRecognizer() {
  return std::make_unique<TesseractRecognizer>();
}

}  // namespace otter::platform
