#include "recorder/front/control_input.h"

#include <signal.h>

#include <memory>
#include <string>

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

ControlWords SplitWords::across(std::string_view chunk) {
  constexpr std::size_t kKept = 3;  // "stop" less one byte
  ControlWords words;
  if (!platform::isValidUtf8(chunk)) {
    tail_.clear();
    return words;
  }
  std::string joined = tail_;
  joined.append(chunk.substr(0, kKept));
  const std::size_t boundary = tail_.size();
  const auto cut = [&](std::string_view word) {
    for (std::size_t at = joined.find(word); at != std::string::npos;
         at = joined.find(word, at + 1)) {
      if (at < boundary && at + word.size() > boundary) return true;
    }
    return false;
  };
  words = ControlWords{cut("go"), cut("rec"), cut("stop")};
  tail_.append(chunk);
  if (tail_.size() > kKept) tail_.erase(0, tail_.size() - kKept);
  return words;
}

void handleControlChunk(std::string_view chunk, SplitWords& split, const RecordControls& controls) {
  if (chunk.empty()) {
    controls.stop();
    return;
  }
  const ControlWords within = controlWordsIn(chunk);
  const ControlWords across = split.across(chunk);
  if (within.go || across.go) controls.go.fire();
  if (within.rec || across.rec) controls.rec.fire();
  if (within.stop || across.stop) controls.stop();
}

void installRecordControls(platform::MainLoop& loop, int inputFd, RecordControls controls) {
  auto stop = controls.stop;
  controls.stop = [stop] { platform::startBackgroundTask(stop); };

  // The loop stops reading the input by itself once it has ended; it calls the handler on its
  // own thread, one chunk after the other.
  loop.watchInput(inputFd,
                  [controls, split = std::make_shared<SplitWords>()](std::string_view chunk) {
                    handleControlChunk(chunk, *split, controls);
                  });

  platform::ignoreBrokenPipe();
  for (int signo : {SIGINT, SIGTERM}) loop.addSignalHandler(signo, controls.stop);
}

}  // namespace otter::recorder
