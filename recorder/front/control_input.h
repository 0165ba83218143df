// The controls of a "record" run: the words the parent writes to standard input, the end of
// that input, and the termination signals.
#pragma once

#include <functional>
#include <string>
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

// The parent's bytes may come in more reads than it made writes: a word cut by the boundary
// between two reads ("st", then "op\n") is found by keeping the last bytes read.
class SplitWords {
 public:
  // The words that begin before `chunk` and end in it; remembers the end of `chunk`. A chunk
  // that is not UTF-8 holds none and breaks the join.
  ControlWords across(std::string_view chunk);

 private:
  std::string tail_;  // at most the longest word less one byte
};

struct RecordControls {
  GoSignal& go;                // released by "go"
  GoSignal& rec;               // released by "rec"
  std::function<void()> stop;  // asks the run to stop; may be called more than once
};

// Acts on one chunk of standard input (with the words `split` finds across its start): fires
// "go", then "rec", then calls stop, whatever their order in the text. An empty chunk is the
// end of input and calls stop.
void handleControlChunk(std::string_view chunk, SplitWords& split, const RecordControls& controls);

// Reads `inputFd` (standard input in the program) on `loop` and turns SIGINT and SIGTERM into
// stop requests. Every stop request runs `controls.stop` on a new background task, so a slow
// stop never holds up the loop. SIGPIPE is ignored from here on; SIGINT and SIGTERM must
// already be blocked in every thread (platform::blockTerminationSignals).
void installRecordControls(platform::MainLoop& loop, int inputFd, RecordControls controls);

}  // namespace otter::recorder
