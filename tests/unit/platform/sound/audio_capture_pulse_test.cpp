// Sound capture against a private PulseAudio server with a null output and a sine-wave input.

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/host_clock.h"
#include "platform/core/serial_queue.h"
#include "platform/sound/audio_capture.h"
#include "platform/sound/audio_capture_clock.h"
#include "platform/sound/sound_sources.h"
#include "tests/support/x_test_server.h"

#if defined(__SANITIZE_THREAD__)
// libpulse hands data between its threads with its own atomics, which ThreadSanitizer cannot see
// in the uninstrumented library: the races it reports inside the library are not real.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulsecommon\n";
}
#endif

namespace otter::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using otter::testing::findProgram;

constexpr std::int64_t kMs = 1'000'000;
constexpr double kRate = 48000;

// Runs a program to its end; standard output is returned, standard error discarded.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult runCommand(std::vector<std::string> args) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  CommandResult result;
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
    result.output.append(chunk, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool canConnect(const fs::path& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A private sound server: a null output "out" at 48 kHz and a sine-wave input "mic", with its
// runtime files in a temporary folder. It runs as a child that dies with the test process.
class PulseServer {
 public:
  PulseServer() = default;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer() {
    kill();
    std::error_code ignored;
    if (!directory_.empty()) fs::remove_all(directory_, ignored);
  }

  bool start(const fs::path& program) {
    char pattern[] = "/tmp/otter-pulse-XXXXXX";
    if (!::mkdtemp(pattern)) return false;
    directory_ = pattern;
    const std::string dir = directory_.string();
    std::vector<std::string> args = {
        program.string(),
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--use-pid-file=yes",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native",
        "--load=module-null-sink sink_name=out rate=48000",
        "--load=module-sine-source source_name=mic rate=48000"};
    std::vector<std::string> environment = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir,
                                            "PULSE_RUNTIME_PATH=" + dir, "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string log = dir + "/server.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) return false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (canConnect(directory_ / "native")) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string address() const { return "unix:" + (directory_ / "native").string(); }

  // pactl against this server; the client finds it through PULSE_SERVER.
  CommandResult pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), "pactl");
    return runCommand(std::move(args));
  }

 private:
  fs::path directory_;
  pid_t pid_ = -1;
};

// What a capture delivered, with the checks the tests make on the way.
struct Captured {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<AudioBuffer> buffers;
  std::vector<std::int64_t> arrivals;  // host time at which each buffer reached the output
  int stoppedCount = 0;
  std::string stoppedDescription;
  bool outputAfterStopped = false;
  bool outputOffQueue = false;
  SerialQueue* queue = nullptr;

  // The next `slowOutputs` outputs each take 200 ms, with `inSlowOutput` set meanwhile.
  std::atomic<int> slowOutputs = 0;
  std::atomic<bool> inSlowOutput = false;

  AudioCaptureCallbacks callbacks() {
    AudioCaptureCallbacks callbacks;
    callbacks.output = [this](AudioBuffer buffer) {
      if (slowOutputs > 0) {
        --slowOutputs;
        {
          std::lock_guard lock(mutex);
          inSlowOutput = true;
          changed.notify_all();
        }
        std::this_thread::sleep_for(200ms);
        inSlowOutput = false;
      }
      const std::int64_t now = hostNowNanoseconds();
      std::lock_guard lock(mutex);
      if (stoppedCount > 0) outputAfterStopped = true;
      if (queue && !queue->isCurrent()) outputOffQueue = true;
      buffers.push_back(std::move(buffer));
      arrivals.push_back(now);
      changed.notify_all();
    };
    callbacks.stopped = [this](const AudioCaptureError& error) {
      std::lock_guard lock(mutex);
      ++stoppedCount;
      stoppedDescription = error.description;
      changed.notify_all();
    };
    return callbacks;
  }

  bool waitFor(const std::function<bool()>& test, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, test);
  }

  bool waitForFrames(std::int64_t count, std::chrono::milliseconds limit) {
    return waitFor(
        [&] {
          std::int64_t total = 0;
          for (const auto& buffer : buffers) total += buffer.frameCount;
          return total >= count;
        },
        limit);
  }
};

std::int64_t durationNs(std::int64_t frames) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(frames) * 1e9 / kRate));
}

const float* samples(const AudioBuffer& buffer) {
  return reinterpret_cast<const float*>(buffer.planes.at(0).data());
}

class AudioCapturePulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("PULSE_SERVER")) previousServer_ = previous;
    const auto program = findProgram("pulseaudio");
    if (!program || !findProgram("pactl"))
      GTEST_SKIP() << "pulseaudio or pactl (pulseaudio-utils) is not installed";
    ASSERT_TRUE(server_.start(*program)) << "the private sound server did not start";
    ::setenv("PULSE_SERVER", server_.address().c_str(), 1);
    captured_.queue = &queue_;
  }
  void TearDown() override {
    if (previousServer_)
      ::setenv("PULSE_SERVER", previousServer_->c_str(), 1);
    else
      ::unsetenv("PULSE_SERVER");
  }

  std::unique_ptr<AudioCapture> create(AudioSource source,
                                       const std::optional<std::string>& device = std::nullopt) {
    auto result = createAudioCapture(source, device, queue_, captured_.callbacks());
    if (auto* error = std::get_if<AudioCaptureError>(&result)) {
      ADD_FAILURE() << "create failed: " << error->description;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<AudioCapture>>(result));
  }

  // Loads a module and returns its index.
  std::string loadModule(std::vector<std::string> args) {
    args.insert(args.begin(), "load-module");
    const auto result = server_.pactl(std::move(args));
    EXPECT_EQ(result.status, 0);
    std::string index = result.output;
    while (!index.empty() && std::isspace(static_cast<unsigned char>(index.back())))
      index.pop_back();
    return index;
  }
  std::string moduleIndex(const std::string& name) {
    const auto result = server_.pactl({"list", "short", "modules"});
    std::size_t start = 0;
    while (start < result.output.size()) {
      const auto end = result.output.find('\n', start);
      const std::string line = result.output.substr(start, end - start);
      if (line.find(name) != std::string::npos) return line.substr(0, line.find('\t'));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return {};
  }

  PulseServer server_;
  std::optional<std::string> previousServer_;
  // Declared before the queue: the queue's thread may still run a closure as it ends.
  Captured captured_;
  SerialQueue queue_{"audio.test"};
};

// ---------------------------------------------------------------------------------------------
// The clock alone, fed with made-up server reports.

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(AudioCaptureClock, FramesToNanosecondsIsExactAndDoesNotOverflow) {
  EXPECT_EQ(framesToNanoseconds(48000, 48000), kSecond);
  EXPECT_EQ(framesToNanoseconds(480, 48000), 10 * kMs);
  EXPECT_EQ(framesToNanoseconds(1, 48000), 20833);
  EXPECT_EQ(framesToNanoseconds(-480, 48000), -10 * kMs);
  // A year of sound: frames * 1e9 alone would overflow.
  const std::int64_t year = 365LL * 24 * 3600;
  EXPECT_EQ(framesToNanoseconds(year * 48000 + 24000, 48000), year * kSecond + kSecond / 2);
}

struct ReportCase {
  const char* name;
  std::int64_t deviceOffset;
  friend void PrintTo(const ReportCase& value, std::ostream* out) { *out << value.name; }
};

class AudioCaptureClockReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(AudioCaptureClockReport, DatesFramesFromTheServersAccount) {
  AudioCaptureClock clock(48000);
  clock.restart(0);
  // At 1 s the server had written 100 ms of the stream; none of it read yet.
  const std::int64_t offset = GetParam().deviceOffset;
  clock.report({kSecond, 4800, offset});
  ASSERT_TRUE(clock.prepare(kSecond + 2 * kMs, 4800));
  EXPECT_EQ(clock.advance(480), kSecond - 100 * kMs + offset);
  EXPECT_EQ(clock.advance(480), kSecond - 90 * kMs + offset);
  EXPECT_EQ(clock.position(), 960);
}

INSTANTIATE_TEST_SUITE_P(AudioCaptureClock, AudioCaptureClockReport,
                         ::testing::Values(
                             // An input device that still held 5 ms took its frames earlier.
                             ReportCase{"InputLatency", -5 * kMs},
                             // An output plays what its monitor got 20 ms later.
                             ReportCase{"MonitorOfOutput", 20 * kMs}, ReportCase{"NoLatency", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioCaptureClock, WaitsForTheFirstReportThenFallsBackToArrival) {
  AudioCaptureClock clock(48000);
  clock.restart(kSecond);
  EXPECT_FALSE(clock.prepare(kSecond + 100 * kMs, 480));
  EXPECT_EQ(clock.position(), 0);
  // Past the wait the newest queued frame counts as taken now.
  ASSERT_TRUE(clock.prepare(kSecond + AudioCaptureClock::kFirstReportWait, 4800));
  EXPECT_EQ(clock.advance(4800), kSecond + AudioCaptureClock::kFirstReportWait - 100 * kMs);
  // A report that comes later corrects the time once it differs by more than jitter.
  clock.report({2 * kSecond, 9600, 0});
  ASSERT_TRUE(clock.prepare(2 * kSecond, 4800));
  EXPECT_EQ(clock.advance(480), 2 * kSecond - 100 * kMs);
}

TEST(AudioCaptureClock, StaysContinuousThroughJitterAndReanchorsOnDrift) {
  AudioCaptureClock clock(48000);
  clock.restart(0);
  clock.report({kSecond, 0, 0});
  ASSERT_TRUE(clock.prepare(kSecond, 480));
  EXPECT_EQ(clock.advance(480), kSecond);
  // A later report 1 ms off: jitter, the running time goes on.
  clock.report({kSecond + 11 * kMs, 480, 0});
  ASSERT_TRUE(clock.prepare(kSecond + 11 * kMs, 480));
  EXPECT_EQ(clock.advance(480), kSecond + 10 * kMs);
  // 5 ms off: the clocks moved apart; the server's account wins.
  clock.report({kSecond + 25 * kMs, 960, 0});
  ASSERT_TRUE(clock.prepare(kSecond + 25 * kMs, 480));
  EXPECT_EQ(clock.advance(480), kSecond + 25 * kMs);
  EXPECT_EQ(clock.advance(480), kSecond + 35 * kMs);
}

TEST(AudioCaptureClock, HoleMovesTheTimeOfWhatFollows) {
  AudioCaptureClock clock(48000);
  clock.restart(0);
  clock.report({kSecond, 0, 0});
  ASSERT_TRUE(clock.prepare(kSecond, 1200));
  EXPECT_EQ(clock.advance(480), kSecond);
  clock.advance(240);  // the hole
  EXPECT_EQ(clock.advance(480), kSecond + 15 * kMs);
}

TEST(AudioCaptureClock, RestartForgetsTheOldStream) {
  AudioCaptureClock clock(48000);
  clock.restart(0);
  clock.report({kSecond, 0, 0});
  ASSERT_TRUE(clock.prepare(kSecond, 480));
  clock.advance(480);
  clock.restart(5 * kSecond);
  EXPECT_EQ(clock.position(), 0);
  EXPECT_FALSE(clock.prepare(5 * kSecond + kMs, 480));  // the old report no longer counts
  clock.report({6 * kSecond, 480, 0});
  ASSERT_TRUE(clock.prepare(6 * kSecond, 480));
  EXPECT_EQ(clock.advance(480), 6 * kSecond - 10 * kMs);
}

// ---------------------------------------------------------------------------------------------

TEST_F(AudioCapturePulse, SystemAudioDeliversStereoFloatWithContinuousHostTimes) {
  auto capture = create(AudioSource::systemAudio);
  ASSERT_TRUE(capture);
  const std::int64_t startedAt = hostNowNanoseconds();
  ASSERT_FALSE(capture->start());
  // An idle null output can hold its first reader back for up to about two seconds.
  ASSERT_TRUE(captured_.waitForFrames(static_cast<std::int64_t>(kRate), 6s));
  capture->stop();

  std::lock_guard lock(captured_.mutex);
  const AudioFormat expected{48000, 2, true, 32, true};
  int jumps = 0;
  std::int64_t largestJump = 0;
  for (std::size_t i = 0; i < captured_.buffers.size(); ++i) {
    const AudioBuffer& buffer = captured_.buffers[i];
    ASSERT_EQ(buffer.format, expected);
    ASSERT_EQ(buffer.planes.size(), 1u);
    ASSERT_GT(buffer.frameCount, 0);
    ASSERT_EQ(buffer.planes[0].size(), static_cast<std::size_t>(buffer.frameCount) * 8);
    // Nothing was captured before start. An output's monitor is fed as the output mixes, so
    // its samples may be heard a little after they reach us, but not long after.
    EXPECT_GT(buffer.presentationTime, startedAt - 50 * kMs);
    EXPECT_LT(buffer.presentationTime, captured_.arrivals[i] + 50 * kMs);
    EXPECT_GT(buffer.presentationTime, captured_.arrivals[i] - 500 * kMs);
    if (i == 0) continue;
    const AudioBuffer& previous = captured_.buffers[i - 1];
    const std::int64_t gap =
        buffer.presentationTime - (previous.presentationTime + durationNs(previous.frameCount));
    if (std::abs(gap) > 1) {
      ++jumps;
      largestJump = std::max(largestJump, std::abs(gap));
    }
  }
  // Successive buffers follow each other without gaps; a rare correction stays small.
  EXPECT_LE(jumps, 1) << "largest jump " << largestJump << " ns";
  EXPECT_LT(largestJump, 20 * kMs);
  EXPECT_FALSE(captured_.outputOffQueue);
  EXPECT_EQ(captured_.stoppedCount, 0);
}

// ---------------------------------------------------------------------------------------------

struct MicrophoneCase {
  const char* name;
  std::optional<std::string> device;
  friend void PrintTo(const MicrophoneCase& value, std::ostream* out) { *out << value.name; }
};

class AudioCapturePulseMicrophone : public AudioCapturePulse,
                                    public ::testing::WithParamInterface<MicrophoneCase> {};

TEST_P(AudioCapturePulseMicrophone, DeliversTheSineSourceTone) {
  auto capture = create(AudioSource::microphone, GetParam().device);
  ASSERT_TRUE(capture);
  ASSERT_FALSE(capture->start());
  ASSERT_TRUE(captured_.waitForFrames(static_cast<std::int64_t>(kRate / 2), 5s));
  capture->stop();

  std::lock_guard lock(captured_.mutex);
  std::vector<float> tone;
  for (std::size_t i = 0; i < captured_.buffers.size(); ++i) {
    const AudioBuffer& buffer = captured_.buffers[i];
    // The sine source is mono, and so is what is delivered.
    ASSERT_EQ(buffer.format, (AudioFormat{48000, 1, true, 32, true}));
    // An input's samples are taken before they reach us.
    EXPECT_LE(buffer.presentationTime + durationNs(buffer.frameCount),
              captured_.arrivals[i] + 1 * kMs);
    tone.insert(tone.end(), samples(buffer), samples(buffer) + buffer.frameCount);
  }
  float peak = 0;
  int crossings = 0;
  for (std::size_t i = 0; i < tone.size(); ++i) {
    peak = std::max(peak, std::fabs(tone[i]));
    if (i > 0 && tone[i - 1] < 0 && tone[i] >= 0) ++crossings;
  }
  // module-sine-source: 440 Hz at amplitude 0.5.
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  EXPECT_NEAR(crossings / (static_cast<double>(tone.size()) / kRate), 440.0, 5.0);
}

INSTANTIATE_TEST_SUITE_P(AudioCapturePulse, AudioCapturePulseMicrophone,
                         ::testing::Values(MicrophoneCase{"Named", "mic"},
                                           MicrophoneCase{"Default", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioCapturePulse, ExplicitlyNamedMonitorIsAcceptedAsMicrophone) {
  auto capture = create(AudioSource::microphone, "out.monitor");
  ASSERT_TRUE(capture);
  ASSERT_FALSE(capture->start());
  ASSERT_TRUE(captured_.waitForFrames(480, 6s));
  capture.reset();
  std::lock_guard lock(captured_.mutex);
  EXPECT_EQ(captured_.buffers.front().format->channelsPerFrame, 2u);
}

TEST_F(AudioCapturePulse, UnknownMicrophoneFailsAtCreate) {
  auto result =
      createAudioCapture(AudioSource::microphone, "no-such-mic", queue_, captured_.callbacks());
  ASSERT_TRUE(std::holds_alternative<AudioCaptureError>(result));
  EXPECT_EQ(std::get<AudioCaptureError>(result).description, "unknown microphone: no-such-mic");
}

TEST_F(AudioCapturePulse, MicrophonesAreTheSourcesThatAreNotMonitors) {
  const std::vector<DeviceInfo> microphones = listMicrophones();
  ASSERT_EQ(microphones.size(), 1u) << "the sine source, not the output's monitor";
  EXPECT_EQ(microphones[0].id, "mic");
  EXPECT_FALSE(microphones[0].name.empty());
  // The id is what a microphone capture takes.
  EXPECT_NE(create(AudioSource::microphone, microphones[0].id), nullptr);
}

TEST(AudioCapturePulseWithoutServer, NoMicrophonesAndNoWait) {
  char pattern[] = "/tmp/otter-nopulse-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  std::optional<std::string> previous;
  if (const char* value = std::getenv("PULSE_SERVER")) previous = value;
  ::setenv("PULSE_SERVER", (std::string("unix:") + pattern + "/native").c_str(), 1);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(listMicrophones().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "a refused connection is final";
  if (previous)
    ::setenv("PULSE_SERVER", previous->c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
  ::rmdir(pattern);
}

TEST(AudioCapturePulseWithoutServer, CreateFailsWithTheReason) {
  char pattern[] = "/tmp/otter-nopulse-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::string missing = std::string("unix:") + pattern + "/native";
  std::optional<std::string> previous;
  if (const char* value = std::getenv("PULSE_SERVER")) previous = value;
  ::setenv("PULSE_SERVER", missing.c_str(), 1);

  SerialQueue queue("audio.test");
  bool called = false;
  AudioCaptureCallbacks callbacks;
  callbacks.output = [&](AudioBuffer) { called = true; };
  callbacks.stopped = [&](const AudioCaptureError&) { called = true; };
  for (const auto source : {AudioSource::systemAudio, AudioSource::microphone}) {
    auto result = createAudioCapture(source, std::nullopt, queue, callbacks);
    ASSERT_TRUE(std::holds_alternative<AudioCaptureError>(result));
    const std::string& description = std::get<AudioCaptureError>(result).description;
    EXPECT_EQ(description.rfind("PulseAudio: ", 0), 0u) << description;
    EXPECT_NE(description.find(pa_strerror(PA_ERR_CONNECTIONREFUSED)), std::string::npos)
        << description;
  }
  queue.sync([] {});
  EXPECT_FALSE(called);

  if (previous)
    ::setenv("PULSE_SERVER", previous->c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
  ::rmdir(pattern);
}

// ---------------------------------------------------------------------------------------------

enum class Disappearance { microphoneModule, outputModule, server };

struct DisappearanceCase {
  const char* name;
  Disappearance what;
  const char* reason;  // part of the description
  friend void PrintTo(const DisappearanceCase& value, std::ostream* out) { *out << value.name; }
};

class AudioCapturePulseDisappearance : public AudioCapturePulse,
                                       public ::testing::WithParamInterface<DisappearanceCase> {};

TEST_P(AudioCapturePulseDisappearance, StoppedIsReportedOnceAndNothingFollows) {
  const Disappearance what = GetParam().what;
  std::string module;
  std::unique_ptr<AudioCapture> capture;
  if (what == Disappearance::microphoneModule) {
    module = loadModule({"module-sine-source", "source_name=gone", "rate=48000"});
    capture = create(AudioSource::microphone, "gone");
  } else {
    module = moduleIndex("module-null-sink");
    capture = create(AudioSource::systemAudio);
  }
  ASSERT_TRUE(capture);
  ASSERT_FALSE(module.empty());
  ASSERT_FALSE(capture->start());
  ASSERT_TRUE(captured_.waitForFrames(2400, 6s));
  // A slow output keeps buffers queued while the device goes away; they must not follow the
  // report.
  captured_.slowOutputs = 1;
  // The sine source hands over two seconds at a time: wait longer than one of its periods.
  ASSERT_TRUE(captured_.waitFor([&] { return captured_.inSlowOutput.load(); }, 5s));
  std::this_thread::sleep_for(100ms);

  if (what == Disappearance::server)
    server_.kill();
  else
    ASSERT_EQ(server_.pactl({"unload-module", module}).status, 0);
  ASSERT_TRUE(captured_.waitFor([&] { return captured_.stoppedCount > 0; }, 3s));
  std::this_thread::sleep_for(100ms);
  queue_.sync([] {});
  capture->stop();
  capture.reset();

  std::lock_guard lock(captured_.mutex);
  EXPECT_EQ(captured_.stoppedCount, 1);
  EXPECT_EQ(captured_.stoppedDescription.rfind("PulseAudio: ", 0), 0u)
      << captured_.stoppedDescription;
  EXPECT_NE(captured_.stoppedDescription.find(GetParam().reason), std::string::npos)
      << captured_.stoppedDescription;
  EXPECT_FALSE(captured_.outputAfterStopped);
}

INSTANTIATE_TEST_SUITE_P(
    AudioCapturePulse, AudioCapturePulseDisappearance,
    ::testing::Values(
        DisappearanceCase{"MicrophoneUnloaded", Disappearance::microphoneModule, "gone"},
        DisappearanceCase{"OutputUnloaded", Disappearance::outputModule, "out.monitor"},
        DisappearanceCase{"ServerKilled", Disappearance::server, "connection"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioCapturePulse, StartFailsWhenTheMicrophoneWentAwayAfterCreate) {
  const std::string module = loadModule({"module-sine-source", "source_name=gone", "rate=48000"});
  auto capture = create(AudioSource::microphone, "gone");
  ASSERT_TRUE(capture);
  ASSERT_EQ(server_.pactl({"unload-module", module}).status, 0);
  const auto error = capture->start();
  ASSERT_TRUE(error);
  EXPECT_NE(error->description.find("gone"), std::string::npos) << error->description;
  std::lock_guard lock(captured_.mutex);
  EXPECT_EQ(captured_.stoppedCount, 0);
  EXPECT_TRUE(captured_.buffers.empty());
}

TEST_F(AudioCapturePulse, StopWaitsForTheRunningOutputAndDropsQueuedBuffers) {
  auto capture = create(AudioSource::systemAudio);
  ASSERT_TRUE(capture);
  ASSERT_FALSE(capture->start());
  ASSERT_TRUE(captured_.waitForFrames(480, 6s));
  // The next output takes its time while more buffers queue up behind it.
  captured_.slowOutputs = 1;
  // The sine source hands over two seconds at a time: wait longer than one of its periods.
  ASSERT_TRUE(captured_.waitFor([&] { return captured_.inSlowOutput.load(); }, 5s));
  capture->stop();
  EXPECT_FALSE(captured_.inSlowOutput);
  const std::size_t countAtStop = [&] {
    std::lock_guard lock(captured_.mutex);
    return captured_.buffers.size();
  }();
  std::this_thread::sleep_for(100ms);
  queue_.sync([] {});
  {
    std::lock_guard lock(captured_.mutex);
    EXPECT_EQ(captured_.buffers.size(), countAtStop);
  }
  capture->stop();  // a second stop changes nothing

  const std::int64_t restartedAt = hostNowNanoseconds();
  ASSERT_FALSE(capture->start());
  ASSERT_TRUE(captured_.waitFor([&] { return captured_.buffers.size() > countAtStop + 3; }, 6s));
  capture.reset();
  std::lock_guard lock(captured_.mutex);
  // What follows is the new recording's: nothing from before the stop slipped through.
  EXPECT_GT(captured_.buffers[countAtStop].presentationTime, restartedAt - 50 * kMs);
}

// ---------------------------------------------------------------------------------------------

// Plays silence into a sink with a small buffer and, on request, a click whose playing time it
// works out from the playback latency when it writes it.
class ClickPlayer {
 public:
  ~ClickPlayer() {
    if (loop_) {
      pa_threaded_mainloop_lock(loop_);
      if (stream_) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
      if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  bool start(const char* sink) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "click player");
    pa_context_set_state_callback(context_, &ClickPlayer::signal, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
           pa_context_get_state(context_) != PA_CONTEXT_READY)
      pa_threaded_mainloop_wait(loop_);
    bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (ready) {
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
      stream_ = pa_stream_new(context_, "click", &spec, nullptr);
      pa_stream_set_state_callback(stream_, &ClickPlayer::streamSignal, loop_);
      pa_stream_set_write_callback(stream_, &ClickPlayer::writable, this);
      pa_buffer_attr attributes;
      attributes.maxlength = static_cast<std::uint32_t>(-1);
      attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
      attributes.prebuf = static_cast<std::uint32_t>(-1);
      attributes.minreq = static_cast<std::uint32_t>(-1);
      attributes.fragsize = static_cast<std::uint32_t>(-1);
      pa_stream_connect_playback(
          stream_, sink, &attributes,
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE),
          nullptr, nullptr);
      while (pa_stream_get_state(stream_) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop_);
      ready = pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
    pa_threaded_mainloop_unlock(loop_);
    return ready;
  }

  // Puts a click at the start of the next write; returns when it is written, with the host time
  // at which its first sample plays.
  std::optional<std::int64_t> click() {
    pa_threaded_mainloop_lock(loop_);
    playedAt_.reset();
    clickPending_ = true;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (clickPending_ && std::chrono::steady_clock::now() < end) {
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(1ms);
      pa_threaded_mainloop_lock(loop_);
    }
    const auto result = playedAt_;
    pa_threaded_mainloop_unlock(loop_);
    return result;
  }

  static constexpr int kClickFrames = 48;
  static constexpr float kClickLevel = 0.8f;

 private:
  static void signal(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void streamSignal(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void writable(pa_stream* stream, std::size_t bytes, void* self) {
    auto* player = static_cast<ClickPlayer*>(self);
    std::vector<float> chunk(bytes / sizeof(float), 0.0f);
    if (player->clickPending_ && chunk.size() >= kClickFrames * 2) {
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        // For playback the latency is how long a sample written now waits before it plays.
        const std::int64_t offset = static_cast<std::int64_t>(latency) * 1000;
        player->playedAt_ = hostNowNanoseconds() + (negative ? -offset : offset);
        std::fill(chunk.begin(), chunk.begin() + kClickFrames * 2, kClickLevel);
        player->clickPending_ = false;
      }
    }
    pa_stream_write(stream, chunk.data(), chunk.size() * sizeof(float), nullptr, 0,
                    PA_SEEK_RELATIVE);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool clickPending_ = false;  // under the loop's lock
  std::optional<std::int64_t> playedAt_;
};

// Host time of the first sample above half the click's level at or after `from`.
std::optional<std::int64_t> findClick(const std::vector<AudioBuffer>& buffers, std::int64_t from) {
  for (const auto& buffer : buffers) {
    if (buffer.presentationTime + durationNs(buffer.frameCount) < from) continue;
    const float* data = samples(buffer);
    for (std::int64_t frame = 0; frame < buffer.frameCount; ++frame) {
      const std::int64_t time = buffer.presentationTime + durationNs(frame);
      if (time < from) continue;
      if (std::fabs(data[frame * 2]) > ClickPlayer::kClickLevel / 2) return time;
    }
  }
  return std::nullopt;
}

TEST_F(AudioCapturePulse, CapturedClickCarriesTheHostTimeItWasPlayedAt) {
  ClickPlayer player;
  ASSERT_TRUE(player.start("out"));
  auto capture = create(AudioSource::systemAudio);
  ASSERT_TRUE(capture);
  ASSERT_FALSE(capture->start());
  // Past the idle output's start-up delay before the first click.
  ASSERT_TRUE(captured_.waitForFrames(480, 6s));
  std::this_thread::sleep_for(300ms);

  std::int64_t worst = 0;
  for (int i = 0; i < 4; ++i) {
    const std::int64_t requestedAt = hostNowNanoseconds();
    const auto playedAt = player.click();
    ASSERT_TRUE(playedAt);
    std::optional<std::int64_t> heard;
    ASSERT_TRUE(captured_.waitFor(
        [&] { return (heard = findClick(captured_.buffers, requestedAt)).has_value(); }, 2s));
    const std::int64_t error = *heard - *playedAt;
    std::cout << "click " << i << ": captured at played time " << (error / 1e6) << " ms, "
              << ((*heard - requestedAt) / 1e6) << " ms after the request\n";
    worst = std::max(worst, std::abs(error));
    std::this_thread::sleep_for(150ms);
  }
  RecordProperty("worst_click_error_us", static_cast<int>(worst / 1000));
  EXPECT_LE(worst, 20 * kMs);
}

}  // namespace
}  // namespace otter::platform
