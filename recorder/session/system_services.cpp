// The recorder's real back ends.
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/codec/image_encoding.h"
#include "platform/core/background_task.h"
#include "platform/core/host_clock.h"
#include "platform/core/write_all.h"
#include "recorder/session/recorder.h"

namespace otter::recorder {

RecorderServices systemRecorderServices(platform::ShareableContentSource* content,
                                        CaptureStreamFactory createStream, platform::MainLoop& loop,
                                        GoSignal& go, GoSignal& rec) {
  RecorderServices services;
  services.content = content;
  services.createStream = std::move(createStream);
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
  // A preview still waiting for the parent a second later is replaced by a fresh one; pictures
  // that would only replace a waiting one are not encoded.
  services.previewWanted = [] {
    return standardOutput().wants("preview", std::chrono::milliseconds(1000));
  };
  services.now = [] { return platform::hostNowNanoseconds(); };
  services.sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
  // Other threads (capture, encoder) are still running: no destructors, no exit handlers, once
  // standard output has taken its last lines.
  services.exit = [](int status) { exitAfterOutput(status); };
  services.startTask = [](std::function<void()> work) {
    platform::startBackgroundTask(std::move(work));
  };
  services.openCamera = [](const std::string& deviceID, platform::SerialQueue& queue,
                           platform::CameraCallbacks callbacks) {
    return platform::openV4l2Camera(deviceID, queue, std::move(callbacks));
  };
  services.encodePreview = [](const platform::Nv12Picture& picture, int width, int height) {
    return platform::encodeJpeg(picture, width, height, kPreviewQuality);
  };
  // The recorder lives until the process ends, so a detached wait is safe.
  services.runAfter = [](std::chrono::milliseconds delay, std::function<void()> work) {
    platform::startBackgroundTask([delay, work = std::move(work)] {
      std::this_thread::sleep_for(delay);
      work();
    });
  };
  services.writeLive = [](std::span<const std::uint8_t> message) {
    return platform::writeAll(kLiveStreamDescriptor, message);
  };
  // A benchmark names a file to learn, for every live frame, when it was captured and when its
  // message had been written whole.
  if (const char* tracePath = std::getenv("OTTERCAP_LIVE_TRACE"); tracePath && *tracePath) {
    if (std::FILE* trace = std::fopen(tracePath, "we")) {
      services.liveFrameWritten = [trace](double presentationTime) {
        const double now = static_cast<double>(platform::hostNowNanoseconds()) / 1e9;
        std::fprintf(trace, "%.6f %.6f\n", presentationTime, now);
        std::fflush(trace);
      };
    }
  }
  return services;
}

}  // namespace otter::recorder
