// The recorder's real back ends.
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/core/background_task.h"
#include "platform/core/host_clock.h"
#include "recorder/session/recorder.h"

namespace otter::recorder {

RecorderServices systemRecorderServices(platform::ShareableContentSource* content,
                                        platform::MainLoop& loop, GoSignal& go, GoSignal& rec) {
  RecorderServices services;
  services.content = content;
  services.createStream =
      [](const platform::CaptureFilter& filter, const platform::CaptureStreamConfig& config,
         platform::SerialQueue& queue, platform::CaptureStreamCallbacks callbacks) {
        return platform::createX11CaptureStream(std::nullopt, filter, config, queue,
                                                std::move(callbacks));
      };
  services.createVideoWriter = [](const std::string& path,
                                  const platform::VideoFileWriterSettings& settings) {
    return platform::createVideoFileWriter(path, settings);
  };
  services.createAudioCapture =
      [](platform::AudioSource source, const std::optional<std::string>& device,
         platform::SerialQueue& queue, platform::AudioCaptureCallbacks callbacks) {
        return platform::createAudioCapture(source, device, queue, std::move(callbacks));
      };
  services.createAudioTrack = [](const std::string& path,
                                 const platform::AudioTrackSettings& settings) {
    return platform::createAudioTrackFile(path, settings);
  };
  services.loop = &loop;
  services.go = &go;
  services.rec = &rec;
  services.emit = [](const Event& event) { emit(event); };
  services.now = [] { return platform::hostNowNanoseconds(); };
  services.sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
  // Other threads (capture, encoder) are still running: no destructors, no exit handlers. Every
  // line has already been written without buffering.
  services.exit = [](int status) { std::_Exit(status); };
  services.startTask = [](std::function<void()> work) {
    platform::startBackgroundTask(std::move(work));
  };
  return services;
}

}  // namespace otter::recorder
