#include "vision/scan_video.h"

#include <chrono>
#include <cmath>

#include "platform/core/picture_limits.h"
#include "vision/scene_fingerprint.h"

namespace otter::vision {

std::optional<platform::VideoSize> outputSizeFor(const platform::VideoSize& natural,
                                                 std::int64_t maxWidth) {
  if (maxWidth <= 0 || natural.width <= maxWidth) return std::nullopt;
  const double scale = static_cast<double>(maxWidth) / natural.width;
  return platform::VideoSize{static_cast<int>(std::round(natural.width * scale)),
                             static_cast<int>(std::round(natural.height * scale))};
}

void SampleClock::sampled(double seconds) {
  next_ = std::floor(seconds / interval_) * interval_ + interval_;
}

void scanVideo(const ScanContext& context, const Options& options,
               std::unique_ptr<platform::VideoAsset> asset) {
  EventSink& events = context.events;
  if (!asset) events.fail("no video track");
  const double duration = asset->duration().value_or(0);
  const auto natural = asset->naturalSize();
  // Frames beyond the picture limit are refused before any is decoded, as a track that cannot be
  // opened.
  if (natural && !platform::pictureSizeAllowed(natural->width, natural->height))
    events.fail("cannot open video");
  auto reader = asset->makeReader();
  if (!reader) events.fail("cannot open video");
  std::optional<platform::VideoSize> outputSize;
  if (natural) outputSize = outputSizeFor(*natural, options.maxWidth);
  if (const auto error = reader->startReading(outputSize))
    events.fail("cannot read video: " + *error);

  events.emit({{"event", "start"}, {"duration", duration}});
  const auto started = std::chrono::steady_clock::now();

  SampleClock clock(options.interval);
  std::int64_t frames = 0;
  std::int64_t analyzed = 0;
  std::vector<std::uint8_t> reference;
  Analysis last;
  while (const auto time = reader->nextFrame()) {
    if (!clock.due(*time)) continue;  // before any colour conversion
    const platform::PixelBuffer* pixels = reader->framePixels();
    if (!pixels) continue;
    ++frames;
    auto print = fingerprint(pixels->view());
    const bool same = sameScene(reference, print);
    if (!same) {
      last = analyze(context, pixels->view(), options);
      reference = std::move(print);
      ++analyzed;
    }
    Event event{{"event", "frame"},
                {"t", roundToMillis(*time)},
                {"width", pixels->width()},
                {"height", pixels->height()},
                {"same", same},
                {"sensitive", sensitiveJson(last.sensitive)}};
    if (!options.sensitiveOnly) event["lines"] = linesJson(last.lines);
    events.emit(event);
    clock.sampled(*time);
  }
  if (reader->failed()) events.fail("read failed: " + reader->errorDescription());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  events.emit({{"event", "done"},
               {"duration", duration},
               {"frames", frames},
               {"analyzed", analyzed},
               {"ms", ms}});
}

}  // namespace otter::vision
