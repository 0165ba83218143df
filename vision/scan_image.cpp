#include "vision/scan_image.h"

#include <chrono>

#include "platform/text/image_decoder.h"

namespace otter::vision {

void scanImage(const ScanContext& context, const Options& options) {
  const auto picture = platform::decodeImageFile(options.path);
  if (!picture) context.events.fail("cannot read image");
  const auto started = std::chrono::steady_clock::now();
  const Analysis analysis = analyze(context, picture->view(), options);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  Event event{{"event", "frame"},
              {"width", picture->width()},
              {"height", picture->height()},
              {"sensitive", sensitiveJson(analysis.sensitive)},
              {"ms", ms}};
  if (!options.sensitiveOnly) event["lines"] = linesJson(analysis.lines);
  context.events.emit(event);
}

}  // namespace otter::vision
