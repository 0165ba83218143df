// The controls of a "record" run: the words the parent writes to standard input, the end of
// that input, and the termination signals.
#pragma once

#include <functional>
#include <string_view>

#include "platform/core/main_loop.h"
#include "recorder/front/go_signal.h"

namespace otter::recorder {

// Which control words a chunk holds. Each is a plain substring test on the chunk as read (no
// line framing), so one chunk can carry several; a chunk that is not UTF-8 holds none.
struct ControlWords {
  bool go = false;
  bool rec = false;
  bool stop = false;
  bool operator==(const ControlWords&) const = default;
};

ControlWords controlWordsIn(std::string_view chunk);

struct RecordControls {
  GoSignal& go;                // released by "go"
  GoSignal& rec;               // released by "rec"
  std::function<void()> stop;  // asks the run to stop; may be called more than once
};

// Acts on one chunk of standard input: fires "go", then "rec", then calls stop, whatever their
// order in the text. An empty chunk is the end of input and calls stop.
void handleControlChunk(std::string_view chunk, const RecordControls& controls);

// Reads `inputFd` (standard input in the program) on `loop` and turns SIGINT and SIGTERM into
// stop requests. Every stop request runs `controls.stop` on a new background task, so a slow
// stop never holds up the loop. SIGPIPE is ignored from here on; SIGINT and SIGTERM must
// already be blocked in every thread (platform::blockTerminationSignals).
void installRecordControls(platform::MainLoop& loop, int inputFd, RecordControls controls);

}  // namespace otter::recorder
