// An MP4/M4A file that stays playable while it is written and ends as an ordinary one.
//
// While recording, the file is fragmented: a movie header announcing fragments, then a fragment
// (moof + mdat) at least every second, each flushed to the disk. A second, non-fragmented muxer
// of the same settings sees the same packets at the offsets they got in the file, but writes no
// media; at the end its classic movie header is appended to the file and synced, then one write
// at the head puts that muxer's ftyp first and makes everything between it and the movie header
// one mdat box: ftyp, mdat, moov, as that muxer alone lays a file out. The fragments stay in
// place as unreferenced bytes; the media is never copied, and a crash at any point of finishing
// leaves a file that plays in full.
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

// For tests: called before each write that finishing makes to a file, with its number from 0 (the
// movie header appended, then the head rewritten). False stops finishing there, as if the process
// died, and finish reports AVERROR_EXIT. Empty (the default): no hook.
using FinishingWriteHook = std::function<bool(int write)>;
void setFinishingWriteHook(FinishingWriteHook hook);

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
