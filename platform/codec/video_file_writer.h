// Writing captured frames to an MPEG-4 file with H.264 video.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/core/video_frame.h"

namespace otter::platform {

// One frame as the encoder produced it, for a consumer beside the file (the live stream).
struct EncodedVideoFrame {
  bool key = false;
  // Host clock, nanoseconds: the frame's time as appended (to the timeline's precision).
  std::int64_t presentationTime = 0;
  // NAL units, each behind its length as 4 bytes, big-endian.
  std::span<const std::uint8_t> data;
  // The AVCDecoderConfigurationRecord (avcC) the frame decodes with.
  std::span<const std::uint8_t> decoderConfiguration;
  int width = 0;
  int height = 0;
};

using EncodedFrameHandler = std::function<void(const EncodedVideoFrame&)>;

struct VideoFileWriterSettings {
  // Even, positive.
  int width = 0;
  int height = 0;
  // Expected frame rate and the largest number of frames from one key frame to the next.
  int fps = 60;
  // Average bits per second.
  std::int64_t averageBitRate = 0;
  // Frames that may wait for the encoder; append refuses frames beyond them.
  int queueDepth = 4;
  // When set, every encoded frame is also handed here, on the writer's thread, in order, as soon
  // as the encoder gives it out; the encoder then holds no frame back (each frame comes out
  // before the next goes in) and makes a key frame at least once a second of the timeline.
  EncodedFrameHandler encodedFrames;
  // When set, called once, on the writer's thread, when writing the file first fails (a full
  // disk); finishWriting still reports the error.
  std::function<void(const std::string& reason)> writeFailed;
};

// Why no writer could be made: the system's or library's description, or one of the texts below
// when the encoder refuses the settings or the file cannot be started.
struct VideoFileWriterError {
  std::string description;
  // The library's error number when one is known, else -1.
  int status = -1;
};

inline constexpr const char* kVideoEncoderUnavailable = "비디오 인코더를 만들 수 없습니다";
inline constexpr const char* kVideoWritingNotStarted = "파일 쓰기를 시작할 수 없습니다";

struct VideoFileWriterStatus {
  bool completed = false;
  // What went wrong, when the writer knows.
  std::optional<std::string> error;
};

// One file. The frames' timeline starts at the session start; each frame lasts until the next
// one, and the last one until the end time given to finishWriting (a variable frame rate).
//
// Threads: every method may be called from any thread. startSession, append and
// isReadyForMoreMediaData never wait for the encoder: encoding runs on the writer's own thread
// behind a bounded queue. finishWriting waits until the file is complete.
class VideoFileWriter {
 public:
  virtual ~VideoFileWriter() = default;

  // Places the start of the timeline at `sourceTime` (host clock, nanoseconds). Once only;
  // later calls are ignored.
  virtual void startSession(std::int64_t sourceTime) = 0;
  // True when the queue has room and the writer has not failed.
  virtual bool isReadyForMoreMediaData() const = 0;
  // Queues the frame for encoding. False, and the frame is not written, when the queue is full,
  // the session has not started or has finished, the writer has failed, the frame's size is not
  // the writer's, or its time is not after the previous frame's and at or after the session start.
  virtual bool append(VideoFrame frame) = 0;
  // The next frame the encoder takes is encoded as a key frame.
  virtual void requestKeyFrame() = 0;
  // Encodes what is queued, ends the timeline at `endTime` (host clock, nanoseconds) and closes
  // the file. Later appends are refused; a second call reports the first result again.
  virtual VideoFileWriterStatus finishWriting(std::int64_t endTime) = 0;
};

// Removes any file at `path`, then creates the file and prepares the encoder. The encoder is
// libx264 through libavcodec: High profile, no B-frames, BT.709 colour tags, video range.
// An empty path writes no file: the frames are only encoded for `encodedFrames`.
std::variant<std::unique_ptr<VideoFileWriter>, VideoFileWriterError> createVideoFileWriter(
    const std::string& path, const VideoFileWriterSettings& settings);

}  // namespace otter::platform
