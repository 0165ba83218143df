// The sending half of the live encoder: turns encoded frames into messages and writes them to
// the parent on a serial queue, dropping frames when the reader falls behind and stopping for
// good when the descriptor can no longer be written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/serial_queue.h"

namespace otter::recorder {

// One frame as the encoder produced it.
struct EncodedFrame {
  bool key = false;
  double presentationTime = 0;     // seconds on the host clock
  std::vector<std::uint8_t> data;  // NAL units with 4-byte big-endian lengths
  // The decoder configuration record (avcC) the frame decodes with, and the picture size.
  std::vector<std::uint8_t> decoderConfiguration;
  int width = 0;
  int height = 0;
};

class LiveStreamSender {
 public:
  // Writes one whole message; false when the descriptor can no longer be written.
  using Writer = std::function<bool(std::span<const std::uint8_t>)>;

  // Messages waiting to be written beyond which frames are dropped.
  static constexpr std::int64_t kMostPending = 90;

  // Told, on the write queue, the presentation time (host-clock seconds) of each frame whose
  // message has been written whole; for measuring the stream's delay.
  using FrameWritten = std::function<void(double presentationTime)>;

  explicit LiveStreamSender(Writer writer, FrameWritten frameWritten = nullptr);
  ~LiveStreamSender();  // writes what was accepted first

  LiveStreamSender(const LiveStreamSender&) = delete;
  LiveStreamSender& operator=(const LiveStreamSender&) = delete;

  // The origin of the frame timestamps, in host-clock seconds; set before the first frame.
  void setT0(double seconds) { t0_ = seconds; }

  // Before a frame goes to the encoder: nothing when streaming has broken (the frame is not
  // encoded), else whether it must be a key frame (asked for once).
  std::optional<bool> nextFrame();

  // From the encoder, one frame at a time: a key frame whose decoder configuration differs from
  // the last one sent is preceded by a configuration message; then the frame's message.
  void frameEncoded(const EncodedFrame& frame);

  // Accepts a message for writing. A droppable (frame) message is dropped while waiting for a
  // key frame unless it is one, and when more than kMostPending messages wait (which also asks
  // for a key frame and waits for it); nothing passes once a write has failed.
  void send(std::vector<std::uint8_t> message, bool key, bool droppable,
            std::optional<double> presentationTime = std::nullopt);

  bool broken() const;
  // Waits until every accepted message has been written (or has failed).
  void flush();
  // The same, for at most `limit` (a reader that stopped reading holds the writes up); whether
  // nothing was left.
  bool waitUntilWritten(std::chrono::milliseconds limit);

 private:
  const Writer writer_;
  const FrameWritten frameWritten_;
  mutable std::mutex lock_;
  std::condition_variable written_;                             // pending_ went down
  std::int64_t pending_ = 0;                                    // under lock_
  bool waitingKey_ = true;                                      // under lock_
  bool forceKey_ = false;                                       // under lock_
  bool broken_ = false;                                         // under lock_
  std::optional<std::vector<std::uint8_t>> sentConfiguration_;  // encoder thread only
  double t0_ = 0;
  platform::SerialQueue writeQueue_{"ottercap.live"};  // last: its work uses the fields above
};

}  // namespace otter::recorder
