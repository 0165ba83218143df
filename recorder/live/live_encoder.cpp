#include "recorder/live/live_encoder.h"

#include <utility>

namespace otter::recorder {

namespace {

double seconds(std::int64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace

LiveEncoder::LiveEncoder(LiveStreamSender::Writer writer,
                         LiveStreamSender::FrameWritten frameWritten)
    : sender_(std::move(writer), std::move(frameWritten)) {}

platform::EncodedFrameHandler LiveEncoder::frameHandler() {
  return [this](const platform::EncodedVideoFrame& frame) { encoded(frame); };
}

void LiveEncoder::attach(platform::VideoFileWriter& encoder) {
  encoder_ = &encoder;
}

void LiveEncoder::attachOwn(std::unique_ptr<platform::VideoFileWriter> encoder) {
  ownEncoder_ = std::move(encoder);
  encoder_ = ownEncoder_.get();
}

void LiveEncoder::setT0(std::int64_t hostTime) {
  sender_.setT0(seconds(hostTime));
  if (ownEncoder_) ownEncoder_->startSession(hostTime);
}

void LiveEncoder::encode(const platform::VideoFrame& frame) {
  if (!encoder_ || finished_) return;
  const std::optional<bool> forceKey = sender_.nextFrame();
  if (!forceKey) return;
  if (*forceKey) encoder_->requestKeyFrame();
  // An encoder that has no room drops the frame, as the file does; the stream never waits.
  if (ownEncoder_ && ownEncoder_->isReadyForMoreMediaData()) ownEncoder_->append(frame);
}

void LiveEncoder::finish(std::int64_t endTime) {
  if (finished_.exchange(true)) return;
  if (ownEncoder_) ownEncoder_->finishWriting(endTime);
}

void LiveEncoder::encoded(const platform::EncodedVideoFrame& frame) {
  EncodedFrame copy;
  copy.key = frame.key;
  copy.presentationTime = seconds(frame.presentationTime);
  copy.data.assign(frame.data.begin(), frame.data.end());
  copy.decoderConfiguration.assign(frame.decoderConfiguration.begin(),
                                   frame.decoderConfiguration.end());
  copy.width = frame.width;
  copy.height = frame.height;
  sender_.frameEncoded(copy);
}

}  // namespace otter::recorder
