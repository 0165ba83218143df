#include "platform/process_env.h"

#include <unistd.h>

#include <cstdlib>

namespace otter::platform {

// OpenMP reads the variable in a library initialiser, before main; setting it from a pre-init
// hook of the executable did not reach it (measured), so the program restarts itself instead.
void reexecWithOpenMpThreadLimit(int argc, char** argv) {
  if (argc < 1 || !argv || !argv[0] || std::getenv("OMP_THREAD_LIMIT")) return;
  // The variable also marks the restarted process, so this happens at most once.
  if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: the restart failed; go on with the slower default.
}

}  // namespace otter::platform
