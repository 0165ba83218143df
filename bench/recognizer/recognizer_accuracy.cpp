// How well the text recogniser reads the planted values of the screenshot fixtures.
//
// For every fixture and recognition level it prints how many planted items were read exactly (the
// item's text is part of a recognised line and the box of that part overlaps the item with
// IoU >= 0.5), how many the sensitive-text detector finds with the right kind and a box with
// IoU >= 0.5 (what masking needs), and the recognition time.
//
//   recognizer_accuracy [--level fast|accurate|both] [--verbose] [fixtures-dir] [name...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "platform/text/image_decoder.h"
#include "platform/text/text_engine.h"
#include "vision/detect/sensitive.h"
#include "vision/recognition/line_recognizer.h"

namespace {

using otter::recognition::NormalizedRect;

struct TopLeftBox {
  double x = 0, y = 0, w = 0, h = 0;
};

TopLeftBox topLeft(const NormalizedRect& r) {
  return {r.x, 1.0 - (r.y + r.height), r.width, r.height};
}

double iou(const TopLeftBox& a, const TopLeftBox& b) {
  const double ix = std::max(0.0, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
  const double iy = std::max(0.0, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
  const double inter = ix * iy;
  const double uni = a.w * a.h + b.w * b.h - inter;
  return uni > 0 ? inter / uni : 0;
}

std::u16string utf16(const std::string& s) {
  const auto u = icu::UnicodeString::fromUTF8(s);
  return {reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length())};
}

std::string utf8(const std::u16string& s) {
  std::string out;
  icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
  return out;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Tally {
  int items = 0, exact = 0, found = 0;
  double seconds = 0;
  double cpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string level = "both";
  bool verbose = false;
  std::filesystem::path dir = OTTER_SOURCE_DIR "/tests/fixtures";
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--level" && i + 1 < argc)
      level = argv[++i];
    else if (arg == "--verbose")
      verbose = true;
    else if (std::filesystem::is_directory(arg))
      dir = arg;
    else
      names.push_back(arg);
  }
  if (names.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".json") names.push_back(entry.path().stem());
    std::sort(names.begin(), names.end());
  }

  otter::detect::Tables tables{otter::detect::buildPatterns(), otter::detect::DataDetector(), {}};
  auto recognizer = otter::recognition::makeLineRecognizer(otter::platform::makeTesseractEngines());
  std::vector<std::pair<std::string, otter::recognition::RecognitionLevel>> levels;
  if (level != "fast")
    levels.emplace_back("accurate", otter::recognition::RecognitionLevel::accurate);
  if (level != "accurate") levels.emplace_back("fast", otter::recognition::RecognitionLevel::fast);

  std::printf("%-20s %-9s %5s %6s %6s %8s %8s\n", "fixture", "level", "items", "exact", "found",
              "seconds", "cpu");
  std::vector<Tally> totals(levels.size());
  for (const std::string& name : names) {
    std::ifstream in(dir / (name + ".json"));
    const nlohmann::json fixture = nlohmann::json::parse(in);
    const auto picture = otter::platform::decodeImageFile((dir / (name + ".png")).string());
    if (!picture) {
      std::printf("%-20s cannot read the picture\n", name.c_str());
      continue;
    }
    // Keywords of the fixture are what the scanner would be given with --keyword.
    std::vector<std::string> keywordArgs;
    for (const auto& item : fixture["items"])
      if (item["kind"] == "keyword") {
        keywordArgs.push_back("--keyword");
        keywordArgs.push_back(item["text"]);
      }
    tables.keywordPatterns = otter::detect::buildKeywordPatterns(keywordArgs);

    for (std::size_t l = 0; l < levels.size(); ++l) {
      otter::recognition::RecognitionRequest request;
      request.level = levels[l].second;
      const double cpuStart = cpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      const auto observations = recognizer->perform(picture->view(), request);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      Tally tally;
      tally.seconds = seconds;
      tally.cpu = cpuSeconds() - cpuStart;
      for (const auto& item : fixture["items"]) {
        ++tally.items;
        const std::u16string text = utf16(item["text"]);
        const TopLeftBox truth{item["box"][0], item["box"][1], item["box"][2], item["box"][3]};
        bool exact = false, found = false;
        for (const auto& o : observations) {
          if (!o.top) continue;
          for (std::size_t at = o.top->string.find(text); at != std::u16string::npos && !exact;
               at = o.top->string.find(text, at + 1)) {
            const auto box = o.top->boundingBox(static_cast<long long>(at),
                                                static_cast<long long>(at + text.size()));
            exact = iou(topLeft(box ? *box : o.boundingBox), truth) >= 0.5;
          }
          for (const auto& hit : otter::detect::findSensitive(tables, o.top->string)) {
            if (hit.kind != item["kind"]) continue;
            const auto box =
                o.top->boundingBox(hit.range.location, hit.range.location + hit.range.length);
            if (iou(topLeft(box ? *box : o.boundingBox), truth) >= 0.5) found = true;
          }
        }
        tally.exact += exact;
        tally.found += found;
        if (verbose && (!exact || !found))
          std::printf("    missed %s%s %s %s\n", exact ? "" : "exact ", found ? "" : "found",
                      std::string(item["kind"]).c_str(), std::string(item["text"]).c_str());
      }
      if (verbose)
        for (const auto& o : observations) {
          const auto b = topLeft(o.boundingBox);
          std::printf("    [%4.0f %4.0f %4.0f %3.0f] %.2f %s\n", b.x * picture->width(),
                      b.y * picture->height(), b.w * picture->width(), b.h * picture->height(),
                      o.top ? o.top->confidence : 0.0, o.top ? utf8(o.top->string).c_str() : "");
        }
      std::printf("%-20s %-9s %5d %6d %6d %8.3f %8.3f\n", name.c_str(), levels[l].first.c_str(),
                  tally.items, tally.exact, tally.found, seconds, tally.cpu);
      std::fflush(stdout);
      totals[l].items += tally.items;
      totals[l].exact += tally.exact;
      totals[l].found += tally.found;
      totals[l].seconds += tally.seconds;
      totals[l].cpu += tally.cpu;
    }
  }
  for (std::size_t l = 0; l < levels.size(); ++l)
    std::printf("%-20s %-9s %5d %6d %6d %8.3f %8.3f\n", "total", levels[l].first.c_str(),
                totals[l].items, totals[l].exact, totals[l].found, totals[l].seconds,
                totals[l].cpu);
  return 0;
}
