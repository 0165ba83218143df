// otterlens: finds sensitive text in an image, a video or a stream of pictures.
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include "platform/text/image_decoder.h"
#include "platform/text/text_engine.h"
#include "vision/analysis.h"
#include "vision/detect/sensitive.h"
#include "vision/events.h"
#include "vision/options.h"
#include "vision/recognition/line_recognizer.h"
#include "vision/scan_image.h"
#include "vision/scan_stream.h"
#include "vision/scan_video.h"
#include "vision/video_reader_module.h"

namespace {

constexpr const char* kUsage =
    "usage: otterlens (scan-image | scan-video) <path> [--interval 0.5] [--fast] "
    "[--sensitive-only] | scan-stream";

int run(const std::vector<std::string>& args, otter::vision::EventSink& events) {
  using namespace otter;
  using namespace otter::vision;
  const std::span<const std::string> afterCommand =
      args.size() > 2 ? std::span(args).subspan(2) : std::span<const std::string>();

  // Built once, in this order, before the command word is looked at.
  std::optional<detect::Tables> tables;
  std::unique_ptr<icu::RegexPattern> wordRegex;
  try {
    auto patterns = detect::buildPatterns();
    detect::DataDetector detector;
    auto keywordPatterns = detect::buildKeywordPatterns(afterCommand);
    tables = detect::Tables{std::move(patterns), std::move(detector), std::move(keywordPatterns)};
    wordRegex = buildWordRegex();
  } catch (const std::exception& error) {
    events.fail(std::string("internal error: ") + error.what());
  }
  const std::string command = args.size() > 1 ? args[1] : std::string();

  Options options;
  if (command == "scan-image" || command == "scan-video") {
    auto parsed = parseOptions(afterCommand);
    if (auto* message = std::get_if<std::string>(&parsed)) events.fail(*message);
    options = std::get<Options>(std::move(parsed));
  } else if (command != "scan-stream") {
    events.fail(kUsage);
  }

  std::unique_ptr<recognition::TextRecognizer> recognizer;
  try {
    recognizer = recognition::makeLineRecognizer(platform::makeTesseractEngines());
  } catch (const std::exception& error) {
    events.fail(std::string("vision: ") + error.what());
  }
  const ScanContext context{*recognizer, *tables, *wordRegex, events};

  if (command == "scan-image") {
    scanImage(context, options);
  } else if (command == "scan-video") {
    std::unique_ptr<platform::VideoAsset> asset;
    try {
      asset = openVideoAssetFromModule(options.path);
    } catch (const ModuleError& error) {
      events.fail(std::string("internal error: ") + error.what());
    }
    scanVideo(context, options, std::move(asset));
  } else {
    FdByteSource input(STDIN_FILENO);
    scanStream(context, input, [](std::span<const std::uint8_t> bytes) {
      return platform::decodeImageData(bytes);
    });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  otter::vision::StdoutEvents events;
  try {
    return run(std::vector<std::string>(argv, argv + argc), events);
  } catch (const std::exception& error) {
    // Nothing may reach standard error; an unexpected failure ends like every other one.
    events.fail(std::string("internal error: ") + error.what());
  }
}
