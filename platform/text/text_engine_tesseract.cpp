// Tesseract as a line engine: one TessBaseAPI per instance, in single-line page mode, reporting
// each symbol with its box and confidence through the ResultIterator.
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/text_engine.h"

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

// The iterator's box at `level`; false when it has none.
bool boxOf(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level,
           PixelRect& box) {
  int left = 0, top = 0, right = 0, bottom = 0;
  const bool found = it.BoundingBox(level, &left, &top, &right, &bottom);
  box = {left, top, right - left, bottom - top};
  return found;
}

std::u16string toUtf16(std::string_view utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                        static_cast<std::size_t>(text.length()));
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

EngineKey keyOf(const EngineSettings& settings) {
  return {tesseractLanguages(settings.languages), settings.languageCorrection};
}

// Debian's Tesseract runs parts of its networks in OpenMP parallel regions, and on a small
// machine the runtime's default team is several times slower than one thread (the caller already
// reads lines in parallel, one instance per thread). The limit on active levels belongs to the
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

class TesseractLine final : public LineEngine {
 public:
  explicit TesseractLine(TessApi api) : api_(std::move(api)) {}

  std::vector<EngineLine> read(const GrayView& line) override {
    std::vector<EngineLine> out;
    readOnThisThreadOnly();
    api_->SetImage(line.pixels, line.width, line.height, 1, line.width);
    api_->SetSourceResolution(96);
    if (api_->Recognize(nullptr) != 0) return out;
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (!it) return out;
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || out.empty()) {
        EngineLine found;
        TessText text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (text) found.text = toUtf16(text.get());
        boxOf(*it, tesseract::RIL_TEXTLINE, found.box);
        found.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
        out.push_back(std::move(found));
      }
      TessText symbolText(it->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (!symbolText) continue;
      EngineSymbol symbol;
      symbol.text = toUtf16(symbolText.get());
      if (symbol.text.empty()) continue;
      if (!boxOf(*it, tesseract::RIL_SYMBOL, symbol.box)) continue;
      symbol.confidence = it->Confidence(tesseract::RIL_SYMBOL);
      out.back().symbols.push_back(std::move(symbol));
    } while (it->Next(tesseract::RIL_SYMBOL));
    return out;
  }

 private:
  TessApi api_;
};

using Instances = std::vector<std::unique_ptr<TesseractLine>>;

// Instances of one configuration, started together; a null one failed to start.
Instances startInstances(const EngineKey& key, std::size_t count) {
  Instances instances(count);
  std::vector<std::jthread> starters;
  for (std::size_t i = 0; i < count; ++i)
    starters.emplace_back([&instances, &key, i] {
      if (TessApi api = startTesseract(key))
        instances[i] = std::make_unique<TesseractLine>(std::move(api));
    });
  return instances;
}

class TesseractEngines final : public LineEngines {
 public:
  TesseractEngines() {
    // Leptonica reports through stderr; the programs never write there.
    setMsgSeverity(L_SEVERITY_NONE);
  }

  void preload(const EngineSettings& settings, std::size_t count) override {
    collectPreloaded();
    preload_ = std::jthread([this, key = keyOf(settings), count] {
      preloaded_ = {key, startInstances(key, count)};
    });
  }

  std::vector<LineEngine*> engines(const EngineSettings& settings, std::size_t count) override {
    collectPreloaded();
    const EngineKey key = keyOf(settings);
    Instances& instances = instances_[key];
    if (instances.size() < count) {
      Instances more = startInstances(key, count - instances.size());
      std::move(more.begin(), more.end(), std::back_inserter(instances));
    }
    if (std::any_of(instances.begin(), instances.end(), [](const auto& one) { return !one; })) {
      instances.clear();
      throw EngineError("could not load the text recognition models for " + key.languages);
    }
    std::vector<LineEngine*> out;
    for (const auto& one : instances) out.push_back(one.get());
    return out;
  }

 private:
  void collectPreloaded() {
    if (!preload_.joinable()) return;
    preload_.join();
    instances_[preloaded_.first] = std::move(preloaded_.second);
  }

  std::map<EngineKey, Instances> instances_;
  std::pair<EngineKey, Instances> preloaded_;
  std::jthread preload_;  // last: joined before the instances go
};

}  // namespace

std::unique_ptr<LineEngines> makeTesseractEngines() {
  return std::make_unique<TesseractEngines>();
}

}  // namespace otter::platform
