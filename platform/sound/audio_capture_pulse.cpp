// Sound capture through PulseAudio: a record stream on the default output's monitor or on an
// input source, read on the client library's own loop thread and handed to the output queue.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/core/host_clock.h"
#include "platform/sound/audio_capture.h"
#include "platform/sound/audio_capture_clock.h"
#include "platform/sound/pulse_support.h"

namespace otter::platform {

namespace {

using pulse::ContextPtr;
using pulse::OperationPtr;
using pulse::serverError;
using pulse::silenceClientLog;

constexpr std::uint32_t kSampleRate = 48000;
// Small fragments keep the delivered times close to the picture and the level meter lively.
constexpr pa_usec_t kFragmentUsec = 10'000;
// How long a request to the server may take before it counts as unanswered.
constexpr pa_usec_t kRequestTimeoutUsec = 5'000'000;

// ---------------------------------------------------------------------------------------------
// Handles. Everything but the loop itself is released with the loop locked or stopped.

struct LoopDeleter {
  void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
using LoopPtr = std::unique_ptr<pa_threaded_mainloop, LoopDeleter>;

struct StreamDeleter {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;

// Fires once after a delay on the loop thread and wakes whoever waits on the loop.
class Deadline {
 public:
  Deadline(pa_threaded_mainloop* loop, pa_context* context, pa_usec_t delay)
      : api_(pa_threaded_mainloop_get_api(loop)), loop_(loop) {
    event_ = pa_context_rttime_new(context, pa_rtclock_now() + delay, &Deadline::fire, this);
  }
  ~Deadline() {
    if (event_) api_->time_free(event_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool passed() const { return passed_; }

 private:
  static void fire(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* deadline = static_cast<Deadline*>(self);
    deadline->passed_ = true;
    pa_threaded_mainloop_signal(deadline->loop_, 0);
  }

  pa_mainloop_api* api_;
  pa_threaded_mainloop* loop_;
  pa_time_event* event_ = nullptr;
  bool passed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Delivery

// The gate between the loop thread and the output queue. Buffers carry the generation of the
// start() that produced them; closing the gate, or a later start(), turns the rest away. The
// output runs with the gate locked, so closing it waits for a running output to finish.
class Delivery {
 public:
  explicit Delivery(std::function<void(AudioBuffer)> output) : output_(std::move(output)) {}

  void open(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    openGeneration_ = generation;
  }
  void close() {
    std::lock_guard lock(mutex_);
    openGeneration_ = 0;
  }
  void deliver(std::uint64_t generation, AudioBuffer buffer) {
    std::lock_guard lock(mutex_);
    if (generation != 0 && generation == openGeneration_ && output_) output_(std::move(buffer));
  }

 private:
  // Recursive: an output that stops its own capture must not wait for itself.
  std::recursive_mutex mutex_;
  std::uint64_t openGeneration_ = 0;  // 0: closed
  std::function<void(AudioBuffer)> output_;
};

// ---------------------------------------------------------------------------------------------
// Queries made while creating a capture

struct ServerInfo {
  std::string defaultSink;
  std::string defaultSource;
};

struct SourceInfo {
  bool found = false;
  std::uint32_t channels = 0;
};

struct SinkInfo {
  bool found = false;
  std::string monitorSource;
};

// ---------------------------------------------------------------------------------------------

class PulseAudioCapture final : public AudioCapture {
 public:
  PulseAudioCapture(AudioSource source, SerialQueue& outputQueue, AudioCaptureCallbacks callbacks)
      : source_(source),
        outputQueue_(outputQueue),
        delivery_(std::make_shared<Delivery>(std::move(callbacks.output))),
        stopped_(std::move(callbacks.stopped)) {}

  ~PulseAudioCapture() override {
    stop();
    // The loop thread ends before the stream and the context are released without its lock.
    if (loop_) pa_threaded_mainloop_stop(loop_.get());
  }

  PulseAudioCapture(const PulseAudioCapture&) = delete;
  PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

  std::optional<AudioCaptureError> connect(const std::optional<std::string>& device);
  std::optional<AudioCaptureError> start() override;
  void stop() override;

 private:
  // Holds the loop's lock, unless already on the loop thread (which holds it while calling
  // back).
  class LoopLock {
   public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : loop_(pa_threaded_mainloop_in_thread(loop) ? nullptr : loop) {
      if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() {
      if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the loop locked: waits until `done` holds, the request time runs out or the connection
  // breaks. True when `done` holds.
  bool waitUntil(const std::function<bool()>& done);
  // With the loop locked: waits for a request to end. True when it completed.
  bool await(pa_operation* raw);

  std::optional<ServerInfo> queryServer();
  std::optional<SourceInfo> querySource(const std::string& name);
  std::optional<SinkInfo> querySink(const std::string& name);
  std::optional<AudioCaptureError> resolveSource(const std::optional<std::string>& device);

  static void contextChanged(pa_context* context, void* self);
  static void streamChanged(pa_stream* stream, void* self);
  static void streamReadable(pa_stream* stream, std::size_t bytes, void* self);
  static void streamTimed(pa_stream* stream, void* self);

  void readAvailable();
  void discardAvailable();
  void reportStopped(std::string description);

  const AudioSource source_;
  SerialQueue& outputQueue_;
  const std::shared_ptr<Delivery> delivery_;
  const std::function<void(const AudioCaptureError&)> stopped_;

  std::string sourceName_;
  std::uint32_t channels_ = 2;

  // Released in reverse order: the stream, then the context, then the loop.
  LoopPtr loop_;
  ContextPtr context_;
  StreamPtr stream_;

  // Under the loop's lock from here on.
  bool running_ = false;
  // Host time of start(): sound captured before it is not part of the recording.
  std::int64_t startedAt_ = 0;
  bool starting_ = false;
  std::uint64_t generation_ = 0;
  AudioCaptureClock clock_{kSampleRate};
};

bool PulseAudioCapture::waitUntil(const std::function<bool()>& done) {
  Deadline deadline(loop_.get(), context_.get(), kRequestTimeoutUsec);
  while (!done() && !deadline.passed() && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())))
    pa_threaded_mainloop_wait(loop_.get());
  return done();
}

bool PulseAudioCapture::await(pa_operation* raw) {
  if (!raw) return false;
  OperationPtr operation(raw);
  pa_operation_set_state_callback(
      operation.get(),
      [](pa_operation*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      },
      loop_.get());
  waitUntil([&] { return pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; });
  return pa_operation_get_state(operation.get()) == PA_OPERATION_DONE;
}

std::optional<ServerInfo> PulseAudioCapture::queryServer() {
  ServerInfo info;
  const bool done = await(pa_context_get_server_info(
      context_.get(),
      [](pa_context*, const pa_server_info* server, void* result) {
        if (!server) return;
        auto* info = static_cast<ServerInfo*>(result);
        if (server->default_sink_name) info->defaultSink = server->default_sink_name;
        if (server->default_source_name) info->defaultSource = server->default_source_name;
      },
      &info));
  if (!done) return std::nullopt;
  return info;
}

std::optional<SourceInfo> PulseAudioCapture::querySource(const std::string& name) {
  SourceInfo info;
  // A missing source completes the request without an entry.
  const bool done = await(pa_context_get_source_info_by_name(
      context_.get(), name.c_str(),
      [](pa_context*, const pa_source_info* source, int last, void* result) {
        if (last != 0 || !source) return;
        auto* info = static_cast<SourceInfo*>(result);
        info->found = true;
        info->channels = source->sample_spec.channels;
      },
      &info));
  if (!done) return std::nullopt;
  return info;
}

std::optional<SinkInfo> PulseAudioCapture::querySink(const std::string& name) {
  SinkInfo info;
  const bool done = await(pa_context_get_sink_info_by_name(
      context_.get(), name.c_str(),
      [](pa_context*, const pa_sink_info* sink, int last, void* result) {
        if (last != 0 || !sink) return;
        auto* info = static_cast<SinkInfo*>(result);
        info->found = true;
        if (sink->monitor_source_name) info->monitorSource = sink->monitor_source_name;
      },
      &info));
  if (!done) return std::nullopt;
  return info;
}

std::optional<AudioCaptureError> PulseAudioCapture::connect(
    const std::optional<std::string>& device) {
  loop_.reset(pa_threaded_mainloop_new());
  if (!loop_) return AudioCaptureError{"PulseAudio: cannot create the client loop"};
  pa_threaded_mainloop_set_name(loop_.get(), "ottercap-pulse");
  context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "ottercap"));
  if (!context_) return AudioCaptureError{"PulseAudio: cannot create the client context"};
  pa_context_set_state_callback(context_.get(), &PulseAudioCapture::contextChanged, this);

  // The loop thread is not running yet, so no lock is needed to connect.
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return AudioCaptureError{"PulseAudio: cannot connect to the sound server: " +
                             serverError(context_.get())};
  if (pa_threaded_mainloop_start(loop_.get()) < 0)
    return AudioCaptureError{"PulseAudio: cannot start the client loop"};

  LoopLock lock(loop_.get());
  const bool ready =
      waitUntil([&] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; });
  if (!ready) {
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())))
      return AudioCaptureError{"PulseAudio: the sound server does not answer"};
    return AudioCaptureError{"PulseAudio: cannot connect to the sound server: " +
                             serverError(context_.get())};
  }
  return resolveSource(device);
}

std::optional<AudioCaptureError> PulseAudioCapture::resolveSource(
    const std::optional<std::string>& device) {
  const auto lost = [&] {
    return AudioCaptureError{"PulseAudio: the sound server did not answer: " +
                             serverError(context_.get())};
  };
  if (source_ == AudioSource::systemAudio) {
    const auto server = queryServer();
    if (!server) return lost();
    if (server->defaultSink.empty())
      return AudioCaptureError{"PulseAudio: there is no output device to record"};
    const auto sink = querySink(server->defaultSink);
    if (!sink) return lost();
    if (!sink->found || sink->monitorSource.empty())
      return AudioCaptureError{"PulseAudio: the output device " + server->defaultSink +
                               " has no monitor to record"};
    sourceName_ = sink->monitorSource;
    channels_ = 2;
    return std::nullopt;
  }

  std::string name;
  if (device) {
    name = *device;
  } else {
    const auto server = queryServer();
    if (!server) return lost();
    if (server->defaultSource.empty())
      return AudioCaptureError{"PulseAudio: there is no microphone"};
    name = server->defaultSource;
  }
  const auto source = querySource(name);
  if (!source) return lost();
  if (!source->found) return AudioCaptureError{"unknown microphone: " + name};
  sourceName_ = name;
  channels_ = std::clamp<std::uint32_t>(source->channels, 1, 2);
  return std::nullopt;
}

std::optional<AudioCaptureError> PulseAudioCapture::start() {
  LoopLock lock(loop_.get());
  if (running_) return std::nullopt;
  if (pa_context_get_state(context_.get()) != PA_CONTEXT_READY)
    return AudioCaptureError{"PulseAudio: the connection to the sound server is lost: " +
                             serverError(context_.get())};

  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, kSampleRate,
                                    static_cast<std::uint8_t>(channels_)};
  pa_channel_map map;
  pa_channel_map_init_auto(&map, channels_, PA_CHANNEL_MAP_DEFAULT);
  stream_.reset();
  stream_.reset(pa_stream_new(context_.get(),
                              source_ == AudioSource::systemAudio ? "system audio" : "microphone",
                              &sampleFormat, &map));
  if (!stream_)
    return AudioCaptureError{"PulseAudio: cannot create a record stream: " +
                             serverError(context_.get())};
  pa_stream_set_state_callback(stream_.get(), &PulseAudioCapture::streamChanged, this);
  pa_stream_set_read_callback(stream_.get(), &PulseAudioCapture::streamReadable, this);
  pa_stream_set_latency_update_callback(stream_.get(), &PulseAudioCapture::streamTimed, this);

  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sampleFormat));
  // Times come from the server's own reports (see streamTimed), not from the client library's
  // interpolation, whose figures for record streams wander by tens of milliseconds. Not moved
  // elsewhere when the device goes away: recording another device unnoticed would be worse than
  // stopping.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);

  running_ = true;
  startedAt_ = hostNowNanoseconds();
  starting_ = true;
  clock_.restart(hostNowNanoseconds());
  delivery_->open(++generation_);
  const auto fail = [&](std::string description) {
    running_ = false;
    starting_ = false;
    delivery_->close();
    stream_.reset();
    return AudioCaptureError{std::move(description)};
  };
  pa_stream* const stream = stream_.get();
  if (pa_stream_connect_record(stream, sourceName_.c_str(), &attributes, flags) < 0)
    return fail("PulseAudio: cannot record " + sourceName_ + ": " + serverError(context_.get()));
  // The wait lets go of the lock, so a stop() from another thread may end the start.
  const auto ended = [&] { return !running_ || stream_.get() != stream; };
  waitUntil([&] { return ended() || pa_stream_get_state(stream) != PA_STREAM_CREATING; });
  starting_ = false;
  if (ended()) return AudioCaptureError{"PulseAudio: stopped while starting"};
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      return std::nullopt;
    case PA_STREAM_CREATING:
      return fail("PulseAudio: the sound server does not answer");
    default:
      return fail("PulseAudio: cannot record " + sourceName_ + ": " + serverError(context_.get()));
  }
}

void PulseAudioCapture::stop() {
  // First the gate, so that no buffer already queued reaches the output after this returns.
  delivery_->close();
  if (!loop_) return;
  LoopLock lock(loop_.get());
  running_ = false;
  if (!stream_) return;
  if (pa_threaded_mainloop_in_thread(loop_.get())) {
    // Called back from inside the stream's own notification: let go of it later.
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
    return;
  }
  stream_.reset();
}

void PulseAudioCapture::contextChanged(pa_context* context, void* self) {
  auto* capture = static_cast<PulseAudioCapture*>(self);
  pa_threaded_mainloop_signal(capture->loop_.get(), 0);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
    capture->reportStopped("PulseAudio: the connection to the sound server is lost: " +
                           serverError(context));
}

void PulseAudioCapture::streamChanged(pa_stream* stream, void* self) {
  auto* capture = static_cast<PulseAudioCapture*>(self);
  pa_threaded_mainloop_signal(capture->loop_.get(), 0);
  if (stream != capture->stream_.get()) return;
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED)
    capture->reportStopped("PulseAudio: recording from " + capture->sourceName_ +
                           " stopped: " + serverError(capture->context_.get()));
}

void PulseAudioCapture::streamReadable(pa_stream* stream, std::size_t, void* self) {
  auto* capture = static_cast<PulseAudioCapture*>(self);
  if (stream == capture->stream_.get()) capture->readAvailable();
}

// The timing report gives, at the time T it was made: the write index W (the stream position
// just past the newest sample the server has queued for us), the source latency S (what the
// device has taken in beyond W and not yet handed on) and, for an output's monitor, the output
// latency K (what the output has mixed, and so passed to its monitor, but not yet played). At T
// the device takes in the sample at W + S, so the one at W was taken at T - S; a monitor's
// sample counts as taken when it is heard, K after the monitor got it: T + K. The sample at
// position p, the first of the next peek, was thus taken at T + (p - W) / rate - S + K. This is
// the figure pa_stream_get_latency() works from (now - latency = time of the next sample to
// read), minus its interpolation.
void PulseAudioCapture::streamTimed(pa_stream* stream, void* self) {
  auto* capture = static_cast<PulseAudioCapture*>(self);
  if (stream != capture->stream_.get()) return;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (timing && !timing->write_index_corrupt) {
    // The report was made as the server answered, a transport time before it arrived here.
    const auto frameBytes = static_cast<std::int64_t>(sizeof(float) * capture->channels_);
    capture->clock_.report(AudioCaptureClock::Report{
        hostNowNanoseconds() - static_cast<std::int64_t>(timing->transport_usec) * 1000,
        timing->write_index / frameBytes,
        (static_cast<std::int64_t>(timing->sink_usec) -
         static_cast<std::int64_t>(timing->source_usec)) *
            1000});
  }
  // Data held back for want of timing can go now.
  capture->readAvailable();
}

void PulseAudioCapture::reportStopped(std::string description) {
  // Failures while starting are start()'s to report.
  if (!running_ || starting_) return;
  running_ = false;
  delivery_->close();
  if (stopped_) stopped_(AudioCaptureError{std::move(description)});
}

void PulseAudioCapture::discardAvailable() {
  pa_stream* stream = stream_.get();
  const void* data = nullptr;
  std::size_t length = 0;
  while (pa_stream_peek(stream, &data, &length) == 0 && length > 0) pa_stream_drop(stream);
}

void PulseAudioCapture::readAvailable() {
  pa_stream* stream = stream_.get();
  if (!running_) {
    discardAvailable();
    return;
  }
  const std::size_t readable = pa_stream_readable_size(stream);
  if (readable == 0 || readable == static_cast<std::size_t>(-1)) return;

  const std::size_t frameBytes = sizeof(float) * channels_;
  if (!clock_.prepare(hostNowNanoseconds(), static_cast<std::int64_t>(readable / frameBytes)))
    return;  // the first timing report is on its way and calls back here

  for (;;) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) break;
    const auto frames = static_cast<std::int64_t>(length / frameBytes);
    // A hole (no data) is skipped, but its duration still advances the time of what follows.
    std::int64_t time = clock_.advance(frames);
    // An input's samples are taken before they reach us: a timing report that arrived late
    // (a busy machine) must not date them in the future. A monitor's samples are dated when they
    // are heard, which may be later.
    if (source_ == AudioSource::microphone) {
      const std::int64_t arrival = hostNowNanoseconds();
      const std::int64_t length =
          static_cast<std::int64_t>(static_cast<__int128>(frames) * 1'000'000'000 / kSampleRate);
      if (time > arrival - length) time = arrival - length;
    }
    // Some sources hand over what they buffered before the stream existed (a test tone source
    // gives two seconds at once); those samples were captured before the recording began.
    std::int64_t skip = 0;
    if (time < startedAt_) {
      const __int128 late = static_cast<__int128>(startedAt_ - time) * kSampleRate;
      skip = static_cast<std::int64_t>(
          std::min<__int128>((late + 999'999'999) / 1'000'000'000, frames));
      time += static_cast<std::int64_t>(static_cast<__int128>(skip) * 1'000'000'000 / kSampleRate);
    }
    if (data && frames > skip) {
      AudioBuffer buffer;
      buffer.format = AudioFormat{kSampleRate, channels_, true, 32, true};
      const auto* bytes = static_cast<const std::uint8_t*>(data) + skip * frameBytes;
      buffer.planes.emplace_back(bytes, bytes + (frames - skip) * frameBytes);
      buffer.frameCount = frames - skip;
      buffer.presentationTime = time;
      outputQueue_.async(
          [delivery = delivery_, generation = generation_, buffer = std::move(buffer)]() mutable {
            delivery->deliver(generation, std::move(buffer));
          });
    }
    pa_stream_drop(stream);
  }
}

}  // namespace

std::variant<std::unique_ptr<AudioCapture>, AudioCaptureError> createAudioCapture(
    AudioSource source, const std::optional<std::string>& device, SerialQueue& outputQueue,
    AudioCaptureCallbacks callbacks) {
  silenceClientLog();
  auto capture = std::make_unique<PulseAudioCapture>(source, outputQueue, std::move(callbacks));
  if (auto error = capture->connect(device)) return std::move(*error);
  return std::unique_ptr<AudioCapture>(std::move(capture));
}

}  // namespace otter::platform
