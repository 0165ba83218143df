// Writing one audio track to an M4A file: AAC at a fixed rate, whatever the source's format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/audio_buffer.h"

namespace otter::platform {

struct AudioTrackSettings {
  int sampleRate = 48000;  // of the file
  int channels = 2;        // of the file: 1 or 2
  std::int64_t bitRate = 192000;
  // What the appended buffers hold; converted to the file's rate and layout.
  AudioFormat sourceFormat;
  // When set, called once, on the thread that appends or finishes, when writing the file first
  // fails (a full disk).
  std::function<void(const std::string& reason)> writeFailed;
};

struct AudioTrackError {
  enum class Stage {
    create,    // the file or the muxer could not be made
    addInput,  // the encoder does not take these settings
    start,     // the file header could not be written
  };
  Stage stage = Stage::create;
  // The system's or library's own description, when it gave one.
  std::optional<std::string> description;
};

// Threads: one thread at a time.
class AudioTrackFile {
 public:
  virtual ~AudioTrackFile() = default;
  // True while appended buffers are taken (the writer has not failed or finished).
  virtual bool isReadyForMoreMediaData() const = 0;
  // Converts and encodes the buffer; its samples follow the previous buffer's without a gap. False
  // when the buffer was not taken (wrong format, writer failed or finished).
  virtual bool append(const AudioBuffer& buffer) = 0;
  // Encodes what is pending and closes the file; the track ends with its last appended sample.
  // A second call does nothing.
  virtual void finishWriting() = 0;
};

// Removes nothing: the caller deletes an old file first. Creates `path` and writes its header.
std::variant<std::unique_ptr<AudioTrackFile>, AudioTrackError> createAudioTrackFile(
    const std::string& path, const AudioTrackSettings& settings);

}  // namespace otter::platform
