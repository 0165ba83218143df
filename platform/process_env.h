// Adjustments to the process environment that have to happen before any library starts.
#pragma once

namespace otter::platform {

// The text recogniser's math library (OpenMP) sizes its thread pool from OMP_THREAD_LIMIT once,
// when it starts, and on a small machine its default is several times slower. When the variable
// is not set, sets it to 1 and restarts the same program with the same arguments; standard input
// and output are inherited untouched, so call this before reading or writing anything. When the
// restart is impossible, returns and the program carries on as it is.
void reexecWithOpenMpThreadLimit(int argc, char** argv);

}  // namespace otter::platform
