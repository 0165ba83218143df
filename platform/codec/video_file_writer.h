// Writing captured frames to an MPEG-4 file with H.264 video.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/video_frame.h"

namespace otter::platform {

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
};

// Why no writer could be made: the system's or library's description, or one of the texts below
// when the encoder refuses the settings or the file cannot be started.
struct VideoFileWriterError {
  std::string description;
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
  // Encodes what is queued, ends the timeline at `endTime` (host clock, nanoseconds) and closes
  // the file. Later appends are refused; a second call reports the first result again.
  virtual VideoFileWriterStatus finishWriting(std::int64_t endTime) = 0;
};

// Removes any file at `path`, then creates the file and prepares the encoder. The encoder is
// libx264 through libavcodec: High profile, no B-frames, BT.709 colour tags, video range.
std::variant<std::unique_ptr<VideoFileWriter>, VideoFileWriterError> createVideoFileWriter(
    const std::string& path, const VideoFileWriterSettings& settings);

}  // namespace otter::platform
