// An MP4/M4A file that stays playable while it is written and ends as an ordinary one.
//
// While recording, the file is fragmented: a movie header announcing fragments, then a fragment
// (moof + mdat) at least every second, each flushed to the disk. A second, non-fragmented muxer
// of the same settings sees the same packets at the offsets they got in the file, but writes no
// media; at the end its classic movie header is appended to the file and the fragment headers
// are turned into `free` boxes in place. The media is never copied, and the finished file's
// header is the one the non-fragmented muxer alone would have written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/codec/ffmpeg_support.h"

namespace otter::platform::mp4 {

// On by default. Off, files started afterwards are written by the non-fragmented muxer alone,
// as before (nothing is playable until the end); kept so that the two can be compared.
void setFragmentedWriting(bool on);

// For tests: the next finishes make only this many more writes to their files, as if the process
// died there, and report AVERROR_EXIT. Negative (the default): no limit.
void stopFinishingAfter(int writes);

using WriteFailedHandler = std::function<void(const std::string& reason)>;

class RecordingOutput {
 public:
  // `output` has its streams and muxer options set, and its file open; the header is not written
  // yet. `path` is the same file, reopened to read back fragment headers and patch them.
  // `writeFailed` (may be empty) is called once, at the first failed write. On failure, the
  // library's error number.
  static std::variant<std::unique_ptr<RecordingOutput>, int> start(ffmpeg::OutputPtr output,
                                                                   const std::string& path,
                                                                   WriteFailedHandler writeFailed);
  ~RecordingOutput();
  RecordingOutput(const RecordingOutput&) = delete;
  RecordingOutput& operator=(const RecordingOutput&) = delete;

  // The stream packets are timed in, once the header is written.
  AVStream* stream() const;
  // Writes the packet (in the stream's time base) and takes its reference. Below zero: failed.
  int write(AVPacket* packet);
  // Flushes a fragment when a second has passed without one; for a writer waiting for frames.
  int flushIfDue();
  // When flushIfDue next has something to do.
  std::chrono::steady_clock::time_point nextFlush() const;
  // Writes what is left and the movie header at the end, and closes the file. Below zero: failed
  // (a fragmented file is then left as it stands, playable up to its last fragment).
  int finish();

  struct State;

 private:
  explicit RecordingOutput(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace otter::platform::mp4
