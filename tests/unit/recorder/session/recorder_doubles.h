// Test doubles for a recording run: a scripted screen, a capture stream the test feeds by hand,
// a file writer that keeps what it was given, a settable clock, and a harness that runs the
// recorder the way the program does (run task, stop tasks, a main loop on its own thread).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/main_loop.h"
#include "recorder/front/control_input.h"
#include "recorder/session/recorder.h"
#include "tests/support/scripted_camera.h"

namespace otter::recorder::testing {

using namespace std::chrono_literals;

class FakeContentSource : public platform::ShareableContentSource {
 public:
  explicit FakeContentSource(platform::ShareableContent content) : content_(std::move(content)) {}

  std::optional<platform::ShareableContent> content() const override {
    std::lock_guard lock(mutex_);
    if (!available_) return std::nullopt;
    return content_;
  }
  std::optional<platform::Rect> windowBounds(std::uint32_t windowID) const override {
    std::lock_guard lock(mutex_);
    auto found = bounds_.find(windowID);
    if (found == bounds_.end()) return std::nullopt;
    return found->second;
  }
  bool activateApplication(std::int32_t processID) override {
    std::lock_guard lock(mutex_);
    activated_.push_back(processID);
    for (const auto& application : content_.applications) {
      if (application.processID == processID) return true;
    }
    return false;
  }
  std::uint32_t mainDisplayID() const override { return 1; }

  void setBounds(std::uint32_t windowID, std::optional<platform::Rect> bounds) {
    std::lock_guard lock(mutex_);
    if (bounds) {
      bounds_[windowID] = *bounds;
    } else {
      bounds_.erase(windowID);
    }
  }
  void addApplication(platform::ApplicationInfo application) {
    std::lock_guard lock(mutex_);
    content_.applications.push_back(std::move(application));
  }
  void setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
  }
  std::vector<std::int32_t> activated() const {
    std::lock_guard lock(mutex_);
    return activated_;
  }

 private:
  mutable std::mutex mutex_;
  platform::ShareableContent content_;
  std::map<std::uint32_t, platform::Rect> bounds_;
  std::vector<std::int32_t> activated_;
  bool available_ = true;
};

// What the fake stream was asked to do, shared with the test after the recorder owns the stream.
struct StreamLog {
  std::mutex mutex;
  platform::CaptureFilter filter;
  platform::CaptureStreamConfig config;
  std::vector<platform::CaptureStreamConfig> configUpdates;
  std::vector<platform::CaptureFilter> filterUpdates;
  int starts = 0;
  int stops = 0;
  bool running = false;
  std::optional<platform::CaptureError> startError;
  platform::SerialQueue* queue = nullptr;
  platform::CaptureStreamCallbacks callbacks;

  int completeRequests = 0;
  bool completeRequested = false;

  // Hands a frame to the recorder on its capture queue, as the real stream does, and waits until
  // the recorder has taken it. After a request for a complete frame the next one is complete
  // whatever the test asked for, as the real stream's next grab is.
  void deliver(std::int64_t time, platform::CaptureFrameStatus status, int width = 64,
               int height = 36) {
    platform::SerialQueue* target;
    std::function<void(platform::VideoFrame, platform::CaptureFrameStatus)> output;
    {
      std::lock_guard lock(mutex);
      if (!running) return;  // a stopped stream delivers nothing
      target = queue;
      output = callbacks.output;
      if (std::exchange(completeRequested, false)) status = platform::CaptureFrameStatus::complete;
    }
    platform::VideoFrame frame;
    if (status == platform::CaptureFrameStatus::complete) {
      frame.picture = std::make_shared<platform::Nv12Picture>(width, height);
    }
    frame.presentationTime = time;
    target->sync([&] { output(std::move(frame), status); });
  }
  std::vector<platform::CaptureStreamConfig> updates() {
    std::lock_guard lock(mutex);
    return configUpdates;
  }
  std::vector<platform::CaptureFilter> filters() {
    std::lock_guard lock(mutex);
    return filterUpdates;
  }
  int startCount() {
    std::lock_guard lock(mutex);
    return starts;
  }
  int stopCount() {
    std::lock_guard lock(mutex);
    return stops;
  }
  int completeRequestCount() {
    std::lock_guard lock(mutex);
    return completeRequests;
  }
};

class FakeStream : public platform::CaptureStream {
 public:
  explicit FakeStream(std::shared_ptr<StreamLog> log) : log_(std::move(log)) {}

  void start(platform::CaptureCompletion completion) override {
    std::optional<platform::CaptureError> error;
    {
      std::lock_guard lock(log_->mutex);
      ++log_->starts;
      error = log_->startError;
      if (!error) log_->running = true;
    }
    completion(error);
  }
  void stop(platform::CaptureCompletion completion) override {
    {
      std::lock_guard lock(log_->mutex);
      ++log_->stops;
      log_->running = false;
    }
    completion(std::nullopt);
  }
  void updateConfiguration(const platform::CaptureStreamConfig& config,
                           platform::CaptureCompletion completion) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->configUpdates.push_back(config);
    }
    completion(std::nullopt);
  }
  void updateFilter(const platform::CaptureFilter& filter,
                    platform::CaptureCompletion completion) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->filterUpdates.push_back(filter);
    }
    completion(std::nullopt);
  }
  void requestCompleteFrame() override {
    std::lock_guard lock(log_->mutex);
    ++log_->completeRequests;
    if (log_->running) log_->completeRequested = true;
  }
  platform::CaptureStreamStatistics statistics() const override { return {}; }

 private:
  std::shared_ptr<StreamLog> log_;
};

// avcC-shaped bytes: version 1, High profile, level 4.0, one SPS and one PPS of one byte each.
inline std::vector<std::uint8_t> fakeDecoderConfiguration() {
  static const std::uint8_t bytes[] = {1, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0, 1, 0x67, 1, 0, 1, 0x68};
  return {std::begin(bytes), std::end(bytes)};
}

struct WriterLog {
  std::mutex mutex;
  std::string path;
  platform::VideoFileWriterSettings settings;
  std::optional<std::int64_t> sessionStart;
  std::vector<std::int64_t> appended;
  std::optional<std::int64_t> finishedAt;
  bool ready = true;
  platform::VideoFileWriterStatus finishStatus{true, std::nullopt};
  bool keyRequested = false;
  int keyRequests = 0;
  // What the fake encoder says its frames decode with.
  std::vector<std::uint8_t> decoderConfiguration = fakeDecoderConfiguration();

  void setReady(bool value) {
    std::lock_guard lock(mutex);
    ready = value;
  }
  std::vector<std::int64_t> appendedTimes() {
    std::lock_guard lock(mutex);
    return appended;
  }
  std::optional<std::int64_t> finishTime() {
    std::lock_guard lock(mutex);
    return finishedAt;
  }
};

class FakeWriter : public platform::VideoFileWriter {
 public:
  explicit FakeWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}
  void startSession(std::int64_t sourceTime) override {
    std::lock_guard lock(log_->mutex);
    if (!log_->sessionStart) log_->sessionStart = sourceTime;
  }
  bool isReadyForMoreMediaData() const override {
    std::lock_guard lock(log_->mutex);
    return log_->ready && !log_->finishedAt;
  }
  bool append(platform::VideoFrame frame) override {
    std::lock_guard lock(log_->mutex);
    if (!log_->sessionStart || log_->finishedAt || !frame.picture) return false;
    log_->appended.push_back(frame.presentationTime);
    if (log_->settings.encodedFrames) {
      // Encodes at once: a key frame first and when asked, two bytes of "picture" otherwise.
      const bool key = log_->appended.size() == 1 || std::exchange(log_->keyRequested, false);
      const std::uint8_t index = static_cast<std::uint8_t>(log_->appended.size());
      const std::vector<std::uint8_t> data = {
          0, 0, 0, 2, static_cast<std::uint8_t>(key ? 0x65 : 0x41), index};
      platform::EncodedVideoFrame encoded;
      encoded.key = key;
      encoded.presentationTime = frame.presentationTime;
      encoded.data = data;
      encoded.decoderConfiguration = log_->decoderConfiguration;
      encoded.width = log_->settings.width;
      encoded.height = log_->settings.height;
      log_->settings.encodedFrames(encoded);
    }
    return true;
  }
  void requestKeyFrame() override {
    std::lock_guard lock(log_->mutex);
    log_->keyRequested = true;
    ++log_->keyRequests;
  }
  platform::VideoFileWriterStatus finishWriting(std::int64_t endTime) override {
    std::lock_guard lock(log_->mutex);
    log_->finishedAt = endTime;
    return log_->finishStatus;
  }

 private:
  std::shared_ptr<WriterLog> log_;
};

// The user's input as the test sets it; events are delivered through `events` on the loop.
struct InputLog {
  std::mutex mutex;
  platform::PointerPosition pointer{0, 0};
  bool seesKeys = true;
  bool seesPointer = true;
  bool available = true;
  int starts = 0;
  int stops = 0;
  platform::MainLoop* loop = nullptr;
  platform::InputEvents events;
};

class FakeInputMonitor : public platform::InputMonitor {
 public:
  explicit FakeInputMonitor(std::shared_ptr<InputLog> log) : log_(std::move(log)) {}
  std::optional<platform::PointerPosition> pointer() override {
    std::lock_guard lock(log_->mutex);
    return log_->pointer;
  }
  std::optional<platform::CursorShape> currentCursor() override { return std::nullopt; }
  platform::CursorSignatures cursorSignatures() override { return {}; }
  bool seesKeys() const override {
    std::lock_guard lock(log_->mutex);
    return log_->seesKeys;
  }
  bool seesPointer() const override {
    std::lock_guard lock(log_->mutex);
    return log_->seesPointer;
  }
  void start(platform::MainLoop& loop, platform::InputEvents events) override {
    std::lock_guard lock(log_->mutex);
    ++log_->starts;
    log_->loop = &loop;
    log_->events = std::move(events);
  }
  void stop() override {
    std::lock_guard lock(log_->mutex);
    ++log_->stops;
    log_->events = {};
  }

 private:
  std::shared_ptr<InputLog> log_;
};

// A sound source the test feeds by hand on the capture queue.
struct AudioCaptureLog {
  std::mutex mutex;
  platform::AudioSource source = platform::AudioSource::systemAudio;
  std::optional<std::string> device;
  platform::SerialQueue* queue = nullptr;
  platform::AudioCaptureCallbacks callbacks;
  bool running = false;
  int starts = 0;
  int stops = 0;

  // Float stereo at 48 kHz, every sample `amplitude`; waits until the recorder has taken it.
  void deliver(std::int64_t time, float amplitude = 0.1f, std::int64_t frames = 480) {
    platform::AudioBuffer buffer;
    buffer.format = platform::AudioFormat{48000, 2, true, 32, true};
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2, amplitude);
    buffer.planes.emplace_back(
        reinterpret_cast<const std::uint8_t*>(samples.data()),
        reinterpret_cast<const std::uint8_t*>(samples.data() + samples.size()));
    buffer.frameCount = frames;
    buffer.presentationTime = time;
    platform::SerialQueue* target;
    std::function<void(platform::AudioBuffer)> output;
    {
      std::lock_guard lock(mutex);
      if (!running) return;
      target = queue;
      output = callbacks.output;
    }
    target->sync([&] { output(std::move(buffer)); });
  }
  int startCount() {
    std::lock_guard lock(mutex);
    return starts;
  }
};

class FakeAudioCapture : public platform::AudioCapture {
 public:
  explicit FakeAudioCapture(std::shared_ptr<AudioCaptureLog> log) : log_(std::move(log)) {}
  std::optional<platform::AudioCaptureError> start() override {
    std::lock_guard lock(log_->mutex);
    ++log_->starts;
    log_->running = true;
    return std::nullopt;
  }
  void stop() override {
    std::lock_guard lock(log_->mutex);
    ++log_->stops;
    log_->running = false;
  }

 private:
  std::shared_ptr<AudioCaptureLog> log_;
};

// What the audio track files were given, by file name.
struct AudioTrackLog {
  std::mutex mutex;
  std::map<std::string, std::vector<std::int64_t>> appended;
  std::map<std::string, int> finishes;
  std::optional<platform::AudioTrackError> failWith;

  std::vector<std::int64_t> appendedTo(const std::string& name) {
    std::lock_guard lock(mutex);
    return appended[name];
  }
};

class FakeAudioTrack : public platform::AudioTrackFile {
 public:
  FakeAudioTrack(std::shared_ptr<AudioTrackLog> log, std::string name)
      : log_(std::move(log)), name_(std::move(name)) {}
  bool isReadyForMoreMediaData() const override { return true; }
  bool append(const platform::AudioBuffer& buffer) override {
    std::lock_guard lock(log_->mutex);
    log_->appended[name_].push_back(buffer.presentationTime);
    return true;
  }
  void finishWriting() override {
    std::lock_guard lock(log_->mutex);
    ++log_->finishes[name_];
  }

 private:
  std::shared_ptr<AudioTrackLog> log_;
  std::string name_;
};

inline platform::ShareableContent oneDisplayTwoApps() {
  platform::ShareableContent content;
  content.displays.push_back({1, "screen", {0, 0, 1280, 720}, platform::PixelSize{1280, 720}});
  const platform::ApplicationInfo editor{100, "Editor", "Editor"};
  const platform::ApplicationInfo chat{200, "Chat", "Chat"};
  content.windows.push_back({11, "notes", {100, 100, 400, 300}, editor});
  content.windows.push_back({22, "chat", {300, 200, 400, 300}, chat});
  content.applications = {editor, chat};
  return content;
}

// Runs one recorder like the program: start() on a run task that reports "capturing", stop
// requests on their own tasks, timers on a main loop thread, and an exit that is recorded instead
// of ending the process.
class RecorderHarness {
 public:
  explicit RecorderHarness(Options options,
                           platform::ShareableContent content = oneDisplayTwoApps())
      : source_(std::make_unique<FakeContentSource>(std::move(content))),
        directory_(
            std::filesystem::temp_directory_path() /
            ("otter-recorder-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::remove_all(directory_);
    if (options.outDir.empty()) options.outDir = (directory_ / "out").string();
    options_ = options;
    loopThread_ = std::thread([this] { loop_.run(); });
  }

  ~RecorderHarness() {
    // Release any wait the run may still be in, then let every task finish.
    go_.fire();
    rec_.fire();
    if (runTask_.joinable()) runTask_.join();
    joinTasks();
    loop_.stop();
    loopThread_.join();
    recorder_.reset();
    std::filesystem::remove_all(directory_);
  }

  RecorderServices services() {
    RecorderServices services;
    services.content = contentAvailable_ ? source_.get() : nullptr;
    services.screenLeavesOutApplications = screenLeavesOutApplications;
    services.createStream =
        [this](const platform::CaptureFilter& filter, const platform::CaptureStreamConfig& config,
               platform::SerialQueue& queue, platform::CaptureStreamCallbacks callbacks)
        -> std::variant<std::unique_ptr<platform::CaptureStream>, platform::CaptureError> {
      if (streamError) return *streamError;
      std::lock_guard lock(stream->mutex);
      stream->filter = filter;
      stream->config = config;
      stream->queue = &queue;
      stream->callbacks = std::move(callbacks);
      return std::make_unique<FakeStream>(stream);
    };
    services.createVideoWriter = [this](const std::string& path,
                                        const platform::VideoFileWriterSettings& settings)
        -> std::variant<std::unique_ptr<platform::VideoFileWriter>,
                        platform::VideoFileWriterError> {
      const bool forCamera = std::filesystem::path(path).filename() == "camera.mp4";
      if (writerError && !forCamera) return *writerError;
      const std::shared_ptr<WriterLog>& log = forCamera ? cameraWriter : writer;
      std::lock_guard lock(log->mutex);
      log->path = path;
      log->settings = settings;
      return std::make_unique<FakeWriter>(log);
    };
    services.openCamera = otter::testing::scriptedCameraOpener(camera);
    services.encodePreview = [](const platform::Nv12Picture&, int, int) {
      return std::optional<std::vector<std::uint8_t>>{{0xFF, 0xD8, 0xFF}};
    };
    // Forty times faster than asked: the camera's four-second timer fires after 0.1 s.
    services.runAfter = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back([delay, work = std::move(work)] {
        std::this_thread::sleep_for(delay / 40);
        work();
      });
    };
    services.createAudioCapture =
        [this](platform::AudioSource source, const std::optional<std::string>& device,
               platform::SerialQueue& queue, platform::AudioCaptureCallbacks callbacks)
        -> std::variant<std::unique_ptr<platform::AudioCapture>, platform::AudioCaptureError> {
      const bool system = source == platform::AudioSource::systemAudio;
      const auto& error = system ? systemCaptureError : micCaptureError;
      if (error) return *error;
      auto& log = system ? systemCapture : micCapture;
      std::lock_guard lock(log->mutex);
      log->source = source;
      log->device = device;
      log->queue = &queue;
      log->callbacks = std::move(callbacks);
      return std::make_unique<FakeAudioCapture>(log);
    };
    services.createAudioTrack = [this](const std::string& path, const platform::AudioTrackSettings&)
        -> std::variant<std::unique_ptr<platform::AudioTrackFile>, platform::AudioTrackError> {
      if (audioTracks->failWith) return *audioTracks->failWith;
      return std::make_unique<FakeAudioTrack>(audioTracks,
                                              std::filesystem::path(path).filename().string());
    };
    services.loop = &loop_;
    services.go = &go_;
    services.rec = &rec_;
    services.emit = [this](const Event& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
    services.now = [this] { return clock.load(); };
    services.sleep = [this](std::chrono::nanoseconds pause) {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(pause);
    };
    services.exit = [this](int status) {
      std::lock_guard lock(mutex_);
      exits_.push_back(status);
      changed_.notify_all();
    };
    services.startTask = [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back(std::move(work));
    };
    services.createInputMonitor = [this]() -> std::unique_ptr<platform::InputMonitor> {
      if (!userInput->available) return nullptr;
      return std::make_unique<FakeInputMonitor>(userInput);
    };
    services.writeLive = [this](std::span<const std::uint8_t> message) {
      std::lock_guard lock(mutex_);
      if (liveWritesFail) {
        ++failedLiveWrites_;
        changed_.notify_all();
        return false;
      }
      liveMessages_.emplace_back(message.begin(), message.end());
      changed_.notify_all();
      return true;
    };
    return services;
  }

  // Creates the recorder and starts its run task.
  void startRun() {
    recorder_ = std::make_unique<Recorder>(options_, services());
    runTask_ = std::thread([this] {
      const StartResult result = recorder_->start();
      std::lock_guard lock(mutex_);
      startResult_ = result;
      if (result.outcome == StartResult::Outcome::recording) {
        events_.push_back(Event{{"event", "capturing"}});
      }
      changed_.notify_all();
    });
  }

  // What the program's control input does with a chunk of standard input.
  // Starts the run and releases it with "go"; true once it reports "capturing".
  bool startCapturing() {
    startRun();
    input("go");
    return waitForEvent("capturing");
  }
  void input(std::string_view chunk) {
    handleControlChunk(chunk, split_,
                       RecordControls{go_, rec_, [this] {
                                        std::lock_guard lock(mutex_);
                                        tasks_.emplace_back([this] { recorder_->stop(); });
                                      }});
  }
  void requestStop() {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back([this] { recorder_->stop(); });
  }

  // Waits until `count` events named `name` have been emitted; false after 5 s.
  bool waitForEvent(const std::string& name, int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return countLocked(name) >= count; });
  }
  bool waitForExit() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return !exits_.empty(); });
  }
  bool waitForStartResult() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return startResult_.has_value(); });
  }

  void joinTasks() {
    for (;;) {
      std::vector<std::thread> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
      }
      if (tasks.empty()) return;
      for (auto& task : tasks) task.join();
    }
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> eventNames() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event.value("event", ""));
    return names;
  }
  std::optional<Event> lastEvent(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->value("event", "") == name) return *it;
    }
    return std::nullopt;
  }
  int count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return countLocked(name);
  }
  std::vector<int> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  // The live stream's messages written so far, once there are at least `count` (or after 5 s).
  std::vector<std::vector<std::uint8_t>> liveMessages(std::size_t count = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return liveMessages_.size() >= count; });
    return liveMessages_;
  }
  // Live writes that failed, once there are at least `count` (or after 5 s).
  int failedLiveWrites(int count = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return failedLiveWrites_ >= count; });
    return failedLiveWrites_;
  }
  std::vector<std::chrono::nanoseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::optional<StartResult> startResult() {
    std::lock_guard lock(mutex_);
    return startResult_;
  }

  FakeContentSource& source() { return *source_; }
  Recorder& recorder() { return *recorder_; }
  const Options& options() const { return options_; }
  std::filesystem::path outDir() const { return options_.outDir; }
  std::filesystem::path scratch() const { return directory_; }
  void setContentAvailable(bool available) { contentAvailable_ = available; }

  std::shared_ptr<StreamLog> stream = std::make_shared<StreamLog>();
  std::shared_ptr<WriterLog> writer = std::make_shared<WriterLog>();
  std::shared_ptr<WriterLog> cameraWriter = std::make_shared<WriterLog>();
  std::shared_ptr<otter::testing::ScriptedCameraLog> camera =
      std::make_shared<otter::testing::ScriptedCameraLog>();
  std::shared_ptr<AudioCaptureLog> systemCapture = std::make_shared<AudioCaptureLog>();
  std::shared_ptr<AudioCaptureLog> micCapture = std::make_shared<AudioCaptureLog>();
  std::shared_ptr<AudioTrackLog> audioTracks = std::make_shared<AudioTrackLog>();
  std::shared_ptr<InputLog> userInput = std::make_shared<InputLog>();
  std::optional<platform::AudioCaptureError> systemCaptureError;
  std::optional<platform::AudioCaptureError> micCaptureError;
  std::optional<platform::CaptureError> streamError;
  // False: a screen like the portal's, which cannot leave windows out.
  bool screenLeavesOutApplications = true;
  std::optional<platform::VideoFileWriterError> writerError;
  std::atomic<std::int64_t> clock{5'000'000'000};
  std::atomic<bool> liveWritesFail{false};

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  int countLocked(const std::string& name) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
      return e.value("event", "") == name;
    }));
  }

  std::unique_ptr<FakeContentSource> source_;
  std::filesystem::path directory_;
  Options options_;
  bool contentAvailable_ = true;
  platform::MainLoop loop_;
  std::thread loopThread_;
  GoSignal go_;
  GoSignal rec_;
  SplitWords split_;
  std::unique_ptr<Recorder> recorder_;
  std::thread runTask_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<int> exits_;
  std::vector<std::vector<std::uint8_t>> liveMessages_;
  int failedLiveWrites_ = 0;
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::vector<std::thread> tasks_;
  std::optional<StartResult> startResult_;
};

}  // namespace otter::recorder::testing
