// The live stream of a recording: the capture compressed to H.264 and written to the parent as
// framed messages, beside the video file.
//
// One encode feeds both the file and the stream: the recording's video encoder hands each frame
// it encodes to the stream as well. A run without a file gives the stream an encoder of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/codec/video_file_writer.h"
#include "platform/core/video_frame.h"
#include "recorder/live/live_stream_sender.h"

namespace otter::recorder {

inline constexpr int kLiveEncoderErrorCode = 8;

// The descriptor the parent reads the stream from.
inline constexpr int kLiveStreamDescriptor = 3;

class LiveEncoder {
 public:
  // `writer` writes one whole message; the program's writes to descriptor 3.
  explicit LiveEncoder(LiveStreamSender::Writer writer,
                       LiveStreamSender::FrameWritten frameWritten = nullptr);

  LiveEncoder(const LiveEncoder&) = delete;
  LiveEncoder& operator=(const LiveEncoder&) = delete;

  // For the settings of the encoder whose frames are streamed (`encodedFrames`).
  platform::EncodedFrameHandler frameHandler();

  // The encoder that feeds the stream, once, before the first frame: the file's (the recording
  // appends to it and finishes it) or the stream's own.
  void attach(platform::VideoFileWriter& encoder);
  void attachOwn(std::unique_ptr<platform::VideoFileWriter> encoder);

  // The origin of the stream's timestamps: the first recorded frame's time (host clock,
  // nanoseconds). Set once, before the first encode.
  void setT0(std::int64_t hostTime);

  // Every frame the recording accepts, after the file has had its turn. Asks the encoder for a
  // key frame when the stream needs one; an encoder of the stream's own also takes the frame.
  // Nothing once streaming has broken.
  void encode(const platform::VideoFrame& frame);

  // Completes the frames an encoder of the stream's own holds. Does not wait for the writes.
  void finish(std::int64_t endTime);

  bool broken() const { return sender_.broken(); }
  // Waits until every accepted message has been written; for tests and benchmarks.
  void flush() { sender_.flush(); }
  // Waits at most `limit` for the accepted messages to be written; whether they were.
  bool waitUntilWritten(std::chrono::milliseconds limit) { return sender_.waitUntilWritten(limit); }

 private:
  void encoded(const platform::EncodedVideoFrame& frame);

  platform::VideoFileWriter* encoder_ = nullptr;
  std::unique_ptr<platform::VideoFileWriter> ownEncoder_;
  std::atomic<bool> finished_{false};
  LiveStreamSender sender_;  // last: its queue's work runs until it is destroyed
};

}  // namespace otter::recorder
