#include "recorder/front/control_input.h"

#include <signal.h>

#include "platform/core/background_task.h"
#include "platform/core/stdout_channel.h"

namespace otter::recorder {

ControlWords controlWordsIn(std::string_view chunk) {
  if (!platform::isValidUtf8(chunk)) return {};
  const auto has = [chunk](std::string_view word) {
    return chunk.find(word) != std::string_view::npos;
  };
  return ControlWords{has("go"), has("rec"), has("stop")};
}

void handleControlChunk(std::string_view chunk, const RecordControls& controls) {
  if (chunk.empty()) {
    controls.stop();
    return;
  }
  const ControlWords words = controlWordsIn(chunk);
  if (words.go) controls.go.fire();
  if (words.rec) controls.rec.fire();
  if (words.stop) controls.stop();
}

void installRecordControls(platform::MainLoop& loop, int inputFd, RecordControls controls) {
  auto stop = controls.stop;
  controls.stop = [stop] { platform::startBackgroundTask(stop); };

  // The loop stops reading the input by itself once it has ended.
  loop.watchInput(inputFd,
                  [controls](std::string_view chunk) { handleControlChunk(chunk, controls); });

  platform::ignoreBrokenPipe();
  for (int signo : {SIGINT, SIGTERM}) loop.addSignalHandler(signo, controls.stop);
}

}  // namespace otter::recorder
