#include "recorder/live/live_stream_sender.h"

#include <memory>
#include <utility>

#include "recorder/live/stream_messages.h"

namespace otter::recorder {

LiveStreamSender::LiveStreamSender(Writer writer) : writer_(std::move(writer)) {}

LiveStreamSender::~LiveStreamSender() {
  flush();
}

std::optional<bool> LiveStreamSender::nextFrame() {
  std::lock_guard lock(lock_);
  if (broken_) return std::nullopt;
  return std::exchange(forceKey_, false);
}

void LiveStreamSender::frameEncoded(const EncodedFrame& frame) {
  if (frame.key && frame.decoderConfiguration.size() >= 4 &&
      frame.decoderConfiguration != sentConfiguration_) {
    sentConfiguration_ = frame.decoderConfiguration;
    if (auto message = configurationMessage(frame.decoderConfiguration, frame.width, frame.height))
      send(std::move(*message), true, false);
  }
  send(frameMessage(frame.key, frame.presentationTime - t0_, frame.data), frame.key, true);
}

void LiveStreamSender::send(std::vector<std::uint8_t> message, bool key, bool droppable) {
  {
    std::lock_guard lock(lock_);
    if (broken_) return;
    if (droppable) {
      if (waitingKey_ && !key) return;
      if (pending_ > kMostPending) {
        // The reader is behind: drop, and start again at a key frame once it catches up.
        waitingKey_ = true;
        forceKey_ = true;
        return;
      }
      waitingKey_ = false;
    }
    ++pending_;
  }
  writeQueue_.async([this, message = std::move(message)] {
    const bool written = writer_(message);
    std::lock_guard lock(lock_);
    --pending_;
    if (!written) broken_ = true;
  });
}

bool LiveStreamSender::broken() const {
  std::lock_guard lock(lock_);
  return broken_;
}

void LiveStreamSender::flush() {
  writeQueue_.sync([] {});
}

}  // namespace otter::recorder
