// Doubles for the scanner's platform objects and its event channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codec/video_reader.h"
#include "platform/core/json_line.h"
#include "vision/events.h"
#include "vision/recognition/text_recognizer.h"

namespace otter::vision::testing {

// Raised by CollectingEvents::fail so a test can see the message instead of an exit.
struct FailCalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CollectingEvents final : public EventSink {
 public:
  void emit(const Event& event) override {
    if (platform::jsonLine(event)) events.push_back(event);
  }
  [[noreturn]] void fail(std::string_view message) override {
    events.push_back(Event{{"event", "error"}, {"message", std::string(message)}});
    throw FailCalled(std::string(message));
  }
  std::vector<Event> events;
};

// Hands out the same observations for every picture, or fails when told to.
class ScriptedRecognizer final : public recognition::TextRecognizer {
 public:
  std::vector<recognition::TextObservation> perform(
      const platform::PixelView& picture, const recognition::RecognitionRequest& request) override {
    ++calls;
    lastRequest = request;
    lastWidth = picture.width;
    if (error) throw recognition::RecognitionError(*error);
    return observations;
  }
  std::vector<recognition::TextObservation> observations;
  std::optional<std::string> error;
  int calls = 0;
  int lastWidth = 0;
  recognition::RecognitionRequest lastRequest;
};

// A line whose every code unit has its own box, 0.01 wide, side by side from x = 0.1.
inline recognition::TextObservation lineWithSymbolBoxes(std::u16string text,
                                                        recognition::NormalizedRect lineBox) {
  recognition::RecognizedText candidate;
  for (int i = 0; i < static_cast<int>(text.size()); ++i)
    candidate.symbols.push_back({i, i + 1, {0.1 + 0.01 * i, lineBox.y, 0.01, lineBox.height}});
  candidate.string = std::move(text);
  candidate.confidence = 0.75f;
  return {lineBox, std::move(candidate)};
}

// A scripted video: solid grey frames at given times, with an optional failure at the end.
struct ScriptedFrame {
  double time = 0;
  std::uint8_t grey = 0;
  bool hasPixels = true;
};

struct VideoScript {
  std::vector<ScriptedFrame> frames;
  std::optional<double> duration = 10.0;
  std::optional<platform::VideoSize> naturalSize = platform::VideoSize{64, 36};
  bool readerOpens = true;
  std::optional<std::string> startError;
  std::optional<std::string> failureAtEnd;  // description of a read failure after the frames
  // Observed by the test:
  std::optional<platform::VideoSize> requestedSize;
  int conversions = 0;
  int readersMade = 0;
};

class ScriptedFrameReader final : public platform::VideoFrameReader {
 public:
  explicit ScriptedFrameReader(VideoScript& script) : script_(script) {}
  std::optional<std::string> startReading(std::optional<platform::VideoSize> size) override {
    script_.requestedSize = size;
    return script_.startError;
  }
  std::optional<double> nextFrame() override {
    if (next_ >= script_.frames.size()) return std::nullopt;
    current_ = next_++;
    return script_.frames[current_].time;
  }
  const platform::PixelBuffer* framePixels() override {
    ++script_.conversions;
    const ScriptedFrame& frame = script_.frames[current_];
    if (!frame.hasPixels) return nullptr;
    const auto size =
        script_.requestedSize.value_or(script_.naturalSize.value_or(platform::VideoSize{64, 36}));
    pixels_ = platform::PixelBuffer(size.width, size.height);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        std::uint8_t* p = pixels_.row(y) + x * 4;
        p[0] = p[1] = p[2] = frame.grey;
        p[3] = 255;
      }
    return &pixels_;
  }
  bool failed() const override {
    return next_ >= script_.frames.size() && script_.failureAtEnd.has_value();
  }
  std::string errorDescription() const override { return script_.failureAtEnd.value_or(""); }

 private:
  VideoScript& script_;
  std::size_t next_ = 0;
  std::size_t current_ = 0;
  platform::PixelBuffer pixels_;
};

class ScriptedAsset final : public platform::VideoAsset {
 public:
  explicit ScriptedAsset(VideoScript& script) : script_(script) {}
  std::optional<double> duration() const override { return script_.duration; }
  std::optional<platform::VideoSize> naturalSize() const override { return script_.naturalSize; }
  std::unique_ptr<platform::VideoFrameReader> makeReader() override {
    ++script_.readersMade;
    if (!script_.readerOpens) return nullptr;
    return std::make_unique<ScriptedFrameReader>(script_);
  }

 private:
  VideoScript& script_;
};

}  // namespace otter::vision::testing
