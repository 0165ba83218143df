#include "recorder/live/live_stream_sender.h"

#include <memory>
#include <utility>

#include "recorder/live/stream_messages.h"

namespace otter::recorder {

LiveStreamSender::LiveStreamSender(Writer writer, FrameWritten frameWritten)
    : writer_(std::move(writer)), frameWritten_(std::move(frameWritten)) {}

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
  send(frameMessage(frame.key, frame.presentationTime - t0_, frame.data), frame.key, true,
       frame.presentationTime);
}

void LiveStreamSender::send(std::vector<std::uint8_t> message, bool key, bool droppable,
                            std::optional<double> presentationTime) {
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
  writeQueue_.async([this, message = std::move(message), presentationTime] {
    // A failed write may have cut a message short: nothing may follow it, not even what was
    // accepted before the failure was known.
    if (broken()) {
      std::lock_guard lock(lock_);
      --pending_;
      written_.notify_all();
      return;
    }
    const bool written = writer_(message);
    if (written && presentationTime && frameWritten_) frameWritten_(*presentationTime);
    std::lock_guard lock(lock_);
    --pending_;
    if (!written) broken_ = true;
    written_.notify_all();
  });
}

bool LiveStreamSender::broken() const {
  std::lock_guard lock(lock_);
  return broken_;
}

bool LiveStreamSender::waitUntilWritten(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  return written_.wait_for(lock, limit, [this] { return pending_ == 0; });
}

void LiveStreamSender::flush() {
  writeQueue_.sync([] {});
}

}  // namespace otter::recorder
