// One audio track of a recording in its own file, set up from the first usable buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/codec/audio_track_file.h"
#include "platform/core/audio_buffer.h"
#include "recorder/front/event_channel.h"

namespace otter::recorder {

using AudioTrackFactory = std::function<
    std::variant<std::unique_ptr<platform::AudioTrackFile>, platform::AudioTrackError>(
        const std::string& path, const platform::AudioTrackSettings& settings)>;

inline constexpr int kAudioFileRate = 48000;
inline constexpr const char* kCannotAddAudioInput = "cannot add audio input";
inline constexpr const char* kCannotStartAudioWriter = "cannot start audio writer";

// Channels of the file for a source with `sourceChannels`: mono stays mono, more become stereo.
int audioFileChannels(std::uint32_t sourceChannels);
// AAC bit rate for that many channels.
std::int64_t audioFileBitRate(int channels);

// Used from one thread at a time (the capture queue, then the stop sequence).
class AudioFileWriter {
 public:
  // Touches no file until the first usable buffer.
  AudioFileWriter(std::string path, AudioTrackFactory createTrack,
                  std::function<void(const Event&)> emit);

  // Writes the buffer; the first one with a known format creates the file. A file that cannot be
  // set up is reported once as a warning, removed, and every later buffer is dropped.
  void append(const platform::AudioBuffer& buffer);
  // Closes the file; the track ends with its last buffer. Nothing to do when no file was made.
  void finish();

  const std::string& path() const { return path_; }
  // Host time (ns) of the buffer that started the file; present exactly when the file was made.
  std::optional<std::int64_t> firstPTS() const { return firstPTS_; }
  bool failed() const { return failed_; }

 private:
  bool setUp(const platform::AudioBuffer& buffer);

  std::string path_;
  AudioTrackFactory createTrack_;
  std::function<void(const Event&)> emit_;
  std::unique_ptr<platform::AudioTrackFile> track_;
  std::optional<std::int64_t> firstPTS_;
  bool failed_ = false;
};

}  // namespace otter::recorder
