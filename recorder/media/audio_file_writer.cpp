#include "recorder/media/audio_file_writer.h"

#include "recorder/media/file_write_warning.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace otter::recorder {

namespace {

void removeFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string describe(const platform::AudioTrackError& error) {
  if (error.description) return *error.description;
  switch (error.stage) {
    case platform::AudioTrackError::Stage::create:
    case platform::AudioTrackError::Stage::addInput:
      return kCannotAddAudioInput;
    case platform::AudioTrackError::Stage::start:
      return kCannotStartAudioWriter;
  }
  return kCannotStartAudioWriter;
}

// A whole number as the warning shows it: the fraction dropped.
std::string wholeNumber(double value) {
  if (!std::isfinite(value)) return "0";
  return std::to_string(static_cast<long long>(std::trunc(value)));
}

}  // namespace

int audioFileChannels(std::uint32_t sourceChannels) {
  return sourceChannels >= 2 ? 2 : 1;
}

std::int64_t audioFileBitRate(int channels) {
  return channels == 1 ? 96000 : 192000;
}

AudioFileWriter::AudioFileWriter(std::string path, AudioTrackFactory createTrack,
                                 std::function<void(const Event&)> emit)
    : path_(std::move(path)), createTrack_(std::move(createTrack)), emit_(std::move(emit)) {}

void AudioFileWriter::append(const platform::AudioBuffer& buffer) {
  if (failed_ || buffer.frameCount <= 0 || buffer.planes.empty()) return;
  if (!track_ && !setUp(buffer)) return;
  if (track_->isReadyForMoreMediaData()) track_->append(buffer);
}

bool AudioFileWriter::setUp(const platform::AudioBuffer& buffer) {
  if (!buffer.format) return false;  // the next buffer tries again
  const platform::AudioFormat& format = *buffer.format;
  const int channels = audioFileChannels(format.channelsPerFrame);
  platform::AudioTrackSettings settings;
  settings.sampleRate = kAudioFileRate;
  settings.channels = channels;
  settings.bitRate = audioFileBitRate(channels);
  settings.sourceFormat = format;
  settings.writeFailed = [emit = emit_, path = path_](const std::string& reason) {
    emit(fileWriteWarning(path, reason));
  };

  removeFile(path_);
  auto created = createTrack_(path_, settings);
  if (auto* error = std::get_if<platform::AudioTrackError>(&created)) {
    failed_ = true;
    removeFile(path_);
    emit_(Event{
        {"event", "warning"},
        {"message", "audio writer (" + wholeNumber(format.sampleRate) + "Hz, " +
                        std::to_string(format.channelsPerFrame) + "ch): " + describe(*error)}});
    return false;
  }
  track_ = std::get<std::unique_ptr<platform::AudioTrackFile>>(std::move(created));
  firstPTS_ = buffer.presentationTime;
  return true;
}

void AudioFileWriter::finish() {
  if (track_) track_->finishWriting();
}

}  // namespace otter::recorder
