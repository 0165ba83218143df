// One recording run: from choosing what to capture to the final report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "platform/codec/video_file_writer.h"
#include "platform/core/main_loop.h"
#include "platform/core/serial_queue.h"
#include "platform/input/input_monitor.h"
#include "platform/screen/capture_stream.h"
#include "platform/screen/shareable_content.h"
#include "platform/sound/audio_capture.h"
#include "recorder/front/event_channel.h"
#include "recorder/front/go_signal.h"
#include "recorder/front/options.h"
#include "recorder/input/input_tracker.h"
#include "recorder/live/live_encoder.h"
#include "recorder/media/audio_file_writer.h"
#include "recorder/media/camera_recorder.h"
#include "recorder/media/level_meter.h"
#include "recorder/session/capture_target.h"
#include "recorder/session/session_error.h"

namespace otter::recorder {

inline constexpr const char* kScreenRecordingNotPermitted =
    "화면 기록 권한이 필요합니다. 시스템 설정 > 개인정보 보호 및 보안 > 화면 및 시스템 오디오 "
    "기록에서 허용한 뒤 앱을 다시 실행하세요.";
inline constexpr const char* kNoFramesRecorded =
    "녹화된 프레임이 없습니다. 화면 기록 권한을 확인하세요.";
inline constexpr const char* kVideoSaveFailed = "비디오 저장 실패: ";
inline constexpr const char* kApplicationsNotLeftOut =
    "이 화면 환경(Wayland)에서는 녹화에서 앱의 창을 뺄 수 없어 보이는 그대로 녹화합니다 "
    "(--exclude-pid)";
inline constexpr const char* kPointerNotTracked =
    "이 화면 환경(Wayland)은 마우스 포인터의 위치와 모양을 알려 주지 않아 커서 위치·모양과 "
    "클릭 위치를 기록하지 않습니다";
inline constexpr const char* kKeysNotTracked =
    "손쉬운 사용 권한이 없어 키 입력(단축키 표시·타이핑 자동 줌)을 기록하지 않습니다";

using CaptureStreamFactory =
    std::function<std::variant<std::unique_ptr<platform::CaptureStream>, platform::CaptureError>(
        const platform::CaptureFilter& filter, const platform::CaptureStreamConfig& config,
        platform::SerialQueue& outputQueue, platform::CaptureStreamCallbacks callbacks)>;

using VideoWriterFactory = std::function<
    std::variant<std::unique_ptr<platform::VideoFileWriter>, platform::VideoFileWriterError>(
        const std::string& path, const platform::VideoFileWriterSettings& settings)>;

using AudioCaptureFactory = std::function<
    std::variant<std::unique_ptr<platform::AudioCapture>, platform::AudioCaptureError>(
        platform::AudioSource source, const std::optional<std::string>& device,
        platform::SerialQueue& outputQueue, platform::AudioCaptureCallbacks callbacks)>;

// Everything a run reaches outside itself. The program passes the real back ends; tests pass
// doubles. Every object must outlive the recorder.
struct RecorderServices {
  // The screen's content; null when the window system cannot be reached, which is what a missing
  // screen-recording permission amounts to.
  platform::ShareableContentSource* content = nullptr;
  CaptureStreamFactory createStream;
  // Whether the streams can leave a process's windows out of a display or area recording (the
  // screen-cast portal cannot).
  bool screenLeavesOutApplications = true;
  VideoWriterFactory createVideoWriter;
  AudioCaptureFactory createAudioCapture;
  AudioTrackFactory createAudioTrack;
  // The loop that runs the window follower's timer.
  platform::MainLoop* loop = nullptr;
  GoSignal* go = nullptr;
  GoSignal* rec = nullptr;
  std::function<void(const Event&)> emit;
  // Host clock, nanoseconds (CLOCK_MONOTONIC).
  std::function<std::int64_t()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Ends the process with the status. The program never returns from it; a test double may, and
  // the recorder then does nothing more.
  std::function<void(int status)> exit;
  // Starts `work` on its own thread.
  std::function<void(std::function<void()> work)> startTask;
  // Writes one whole message of the live stream to the parent; false once that fails.
  LiveStreamSender::Writer writeLive;
  // Optional: told when each live frame message has been written (for measurements).
  LiveStreamSender::FrameWritten liveFrameWritten;
  // Cameras, the camera preview's JPEG, and work after a delay (the camera's safety timer).
  std::function<std::variant<std::unique_ptr<platform::CameraCapture>, platform::CameraError>(
      const std::string& deviceID, platform::SerialQueue& queue,
      platform::CameraCallbacks callbacks)>
      openCamera;
  PreviewEncoder encodePreview;
  // Optional: whether a preview made now would soon reach the parent (none is waiting to be
  // written, or the one waiting is stale); without it, always.
  std::function<bool()> previewWanted;
  std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> runAfter;
  // The user's input system-wide; null when it cannot be watched (the run then has no tracker).
  std::function<std::unique_ptr<platform::InputMonitor>()> createInputMonitor;
};

// The real back ends: the screen's content and capture streams as given (X11, or the portal on
// Wayland), PulseAudio capture, the FFmpeg file writers, the host clock, detached threads, _exit
// and the live stream on descriptor 3. `content` may be null (no display).
RecorderServices systemRecorderServices(platform::ShareableContentSource* content,
                                        CaptureStreamFactory createStream, platform::MainLoop& loop,
                                        GoSignal& go, GoSignal& rec);

struct StartResult {
  enum class Outcome {
    recording,  // the run records; the caller reports "capturing"
    failed,     // `error` ends the run with status 1
    stopped,    // a stop request ended the run while it was starting; nothing to report
  };
  Outcome outcome = Outcome::recording;
  SessionError error;
};

class Recorder {
 public:
  Recorder(Options options, RecorderServices services);
  ~Recorder();

  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Prepares the capture, reports "prepared", waits for "go" (and "rec" in an armed run) and
  // starts capturing. Blocks the calling thread through the waits; call it once, on the run task.
  StartResult start();

  // Stops the capture, finalises the files, reports "finished" or an error and ends the process
  // through the exit service. Any thread; only the first call of a run has any effect.
  void stop();

  // What the frame intake has seen; for tests and diagnostics.
  std::int64_t frames() const;
  std::optional<std::int64_t> t0() const;
  std::int64_t followTicks() const;

 private:
  void startCamera(const std::string& deviceID);
  void prepareTracker();
  void startTracker();
  void startLiveInput();
  void liveInputTick();
  // Runs `work` on the main loop's thread and waits for it.
  void onLoop(const std::function<void()>& work);
  std::optional<SessionError> prepareLiveStream();
  std::optional<SessionError> prepareWriters();
  void startFollowingWindow();
  void followTick();
  void refreshExcludedApps();
  void intakeVideo(platform::VideoFrame frame, platform::CaptureFrameStatus status);
  void intakeAudio(platform::AudioSource source, const platform::AudioBuffer& buffer);
  bool keepAudio(const platform::AudioBuffer& buffer) const;
  std::optional<SessionError> addAudioOutput(platform::AudioSource source);
  void streamStopped(const platform::CaptureError& error);
  platform::CaptureStreamConfig captureConfig() const;
  platform::CaptureFilter captureFilter(const std::set<std::int32_t>& excluded) const;
  void finish(int status, const std::optional<Event>& event, LiveEncoder* live);

  const Options options_;
  RecorderServices services_;
  const std::string outDir_;

  // Created before the stream and destroyed after it, so no output arrives on a dead queue.
  mutable platform::SerialQueue queue_{"ottercap.capture"};

  // Set by start() before the stream delivers anything; read-only afterwards unless noted.
  CaptureTarget target_;
  std::unique_ptr<platform::VideoFileWriter> writer_;      // under startLock_ until the barrier
  std::unique_ptr<platform::CaptureStream> stream_;        // under startLock_
  std::unique_ptr<platform::AudioCapture> systemCapture_;  // under startLock_
  std::unique_ptr<platform::AudioCapture> micCapture_;     // under startLock_
  // Fed on the capture queue, finished by the stop sequence after the barrier.
  std::unique_ptr<LiveEncoder> live_;  // set under startLock_
  // Input: created by start(); the tracker runs on the main loop, and is stopped and read out
  // by the stop sequence.
  std::unique_ptr<platform::InputMonitor> inputMonitor_;  // set under startLock_
  std::unique_ptr<InputTracker> tracker_;                 // set under startLock_
  std::unique_ptr<CameraRecorder> camera_;                // set under startLock_
  std::optional<platform::MainLoop::TimerId> liveTimer_;  // under startLock_
  // The first frame's time in seconds, for the live input events: written on the capture
  // queue, read on the main loop.
  std::mutex liveLock_;
  std::optional<double> liveT0_;
  // Track writers: fed on the capture queue, finished by the stop sequence after the barrier.
  std::optional<AudioFileWriter> systemAudio_;
  std::optional<AudioFileWriter> micAudio_;

  // Written on the capture queue; `stopping_` is also read by the left-out application refresh.
  std::atomic<bool> stopping_{false};
  bool recording_ = false;
  std::optional<std::int64_t> t0_;
  std::int64_t frames_ = 0;
  // Decided at its first use: a meter only when monitoring a microphone.
  std::optional<std::optional<LevelMeter>> micMeter_;

  // Main loop only once the follower runs.
  StreamConfiguration config_;
  std::optional<std::pair<double, double>> lastOrigin_;
  std::atomic<std::int64_t> followTicks_{0};

  // Guards the handles the start sequence creates while a stop may already be running.
  mutable std::mutex startLock_;
  std::optional<platform::MainLoop::TimerId> followTimer_;

  // Left-out applications: refreshed on background tasks, one at a time.
  std::mutex excludedLock_;
  std::set<std::int32_t> excludedPids_;
  std::atomic<bool> refreshing_{false};

  std::atomic<bool> stopClaimed_{false};
};

}  // namespace otter::recorder
