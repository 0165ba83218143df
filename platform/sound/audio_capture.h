// Capturing sound from the sound server: what the computer plays (the default output's
// monitor) or a microphone. Buffers carry host-clock times of their first sample.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/audio_buffer.h"
#include "platform/core/serial_queue.h"

namespace otter::platform {

enum class AudioSource {
  systemAudio,  // the monitor of the default output device
  microphone,   // a named input device, or the default one
};

struct AudioCaptureError {
  std::string description;
};

struct AudioCaptureCallbacks {
  // Each captured buffer, in order, on the output queue: 48 kHz 32-bit float, interleaved, two
  // channels for system audio, the device's channel count (1 or 2) for a microphone.
  std::function<void(AudioBuffer buffer)> output;
  // The device went away or the server connection broke. Called once, on the capture's own
  // thread; no buffer follows it.
  std::function<void(const AudioCaptureError& error)> stopped;
};

// Threads: every method may be called from any thread except the capture's own callbacks.
// Destroying a capture stops it and waits.
class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  // Starts delivering buffers. Fails when the device can no longer be recorded.
  virtual std::optional<AudioCaptureError> start() = 0;
  // Stops delivering; after it returns the output is not called again.
  virtual void stop() = 0;
};

// Connects to the sound server and checks the device (`device` names a microphone source; absent
// means the default one; ignored for system audio). Fails with a description when no server can
// be reached or the device does not exist. Nothing is delivered before start().
std::variant<std::unique_ptr<AudioCapture>, AudioCaptureError> createAudioCapture(
    AudioSource source, const std::optional<std::string>& device, SerialQueue& outputQueue,
    AudioCaptureCallbacks callbacks);

}  // namespace otter::platform
