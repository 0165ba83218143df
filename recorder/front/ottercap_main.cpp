// ottercap: records the screen for its parent process, which drives it through standard input
// and reads JSON lines on standard output.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include "platform/core/background_task.h"
#include "platform/core/inherited_descriptor.h"
#include "platform/core/json_line.h"
#include "platform/core/main_loop.h"
#include "platform/input/input_monitor.h"
#include "platform/screen/screen_backend.h"
#include "platform/screen/shareable_content.h"
#include "recorder/discovery/device_list.h"
#include "recorder/discovery/window_listing.h"
#include "recorder/discovery/window_stack.h"
#include "recorder/front/commands.h"
#include "recorder/front/control_input.h"
#include "recorder/front/event_channel.h"
#include "recorder/front/go_signal.h"
#include "recorder/front/listing_watchdog.h"
#include "recorder/session/recorder.h"

namespace {

using namespace otter;
using namespace otter::recorder;

[[noreturn]] void failNow(std::string_view message) {
  fail(message);
}

[[noreturn]] void record(const Options& options, platform::RecordingScreen screen) {
  // Before any thread exists, so that every thread leaves the signals to the loop.
  platform::blockTerminationSignals();

  // Process-wide and never released: threads may still use them while the process exits.
  auto* go = new GoSignal;
  auto* rec = new GoSignal;
  auto* loop = new platform::MainLoop;
  RecorderServices services = systemRecorderServices(
      screen.content.release(), std::move(screen.createStream), *loop, *go, *rec);
  services.screenLeavesOutApplications = screen.leavesOutApplications;
  services.createInputMonitor = [streamPointer = std::move(screen.streamPointer)] {
    return platform::connectInputMonitor(streamPointer ? streamPointer() : nullptr);
  };
  auto* recorder = new Recorder(options, std::move(services));

  installRecordControls(*loop, STDIN_FILENO,
                        RecordControls{*go, *rec, [recorder] { recorder->stop(); }});

  platform::startBackgroundTask([recorder] {
    const StartResult result = recorder->start();
    switch (result.outcome) {
      case StartResult::Outcome::recording:
        emit(Event{{"event", "capturing"}});
        break;
      case StartResult::Outcome::failed:
        failNow(result.error.description);
      case StartResult::Outcome::stopped:
        break;
    }
  });

  loop->run();
  // The loop only returns when told to, which nothing does: the run ends inside the stop.
  exitAfterOutput(1);
}

[[noreturn]] void listWindowsFlow(std::int32_t excludePid) {
  auto* loop = new platform::MainLoop;
  ListingWatchdog watchdog;
  watchdog.parentGone = [] { return ::getppid() == 1; };
  watchdog.emit = [](const Event& event) { emit(event); };
  watchdog.exit = [](int status) { exitAfterOutput(status); };
  watchListing(*loop, std::move(watchdog));
  platform::startBackgroundTask([excludePid] {
    emit(listWindows(excludePid));
    exitAfterOutput(0);
  });
  loop->run();
  exitAfterOutput(0);
}

}  // namespace

int main(int argc, char** argv) {
  standardOutput();  // the channel and its lock exist before anything can be written
  // The live stream's descriptor, when the parent passed none, must not become a file or a
  // connection that the stream would then write into.
  platform::holdInheritedDescriptor(kLiveStreamDescriptor);

  const std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<platform::ShareableContentSource> content;
  const auto mainDisplayID = [&content]() -> std::uint32_t {
    auto connected = platform::connectShareableContent();
    if (auto* source = std::get_if<std::unique_ptr<platform::ShareableContentSource>>(&connected)) {
      content = std::move(*source);
      return content->mainDisplayID();
    }
    return 0;
  };

  auto invocation = resolveInvocation(args, mainDisplayID);
  if (auto* message = std::get_if<std::string>(&invocation)) failNow(*message);
  const Invocation& run = std::get<Invocation>(invocation);

  switch (run.command) {
    case Command::kRecord: {
      platform::RecordingTarget target;
      target.window = run.options.windowID.has_value();
      target.windowID = run.options.windowID;
      target.displayID = run.options.displayID;
      target.framesPerSecond = static_cast<int>(std::clamp<std::int64_t>(run.options.fps, 1, 1000));
      // The connection that answered for the main display is not the recording's: on Wayland it
      // reached only XWayland.
      content.reset();
      record(run.options, platform::connectRecordingScreen(target));
    }
    case Command::kWindowStack:
      // An unreadable window list is an empty one.
      emit(content ? windowStack(*content, run.options.excludePid)
                   : windowStackEvent({}, run.options.excludePid, ::getpid()));
      exitAfterOutput(0);
    case Command::kListDevices:
      emit(listDevices());
      exitAfterOutput(0);
    case Command::kListWindows:
      listWindowsFlow(run.options.excludePid);
  }
  failNow("unknown command: " + (args.empty() ? std::string() : args.front()));
}
