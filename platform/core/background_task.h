// Background tasks: work that runs on its own thread and is never joined.
#pragma once

#include <functional>

namespace otter::platform {

// Runs `work` on a new detached thread; the thread inherits the caller's signal mask. `work`
// must not throw, and whatever it touches must outlive it (process-wide objects do).
void startBackgroundTask(std::function<void()> work);

}  // namespace otter::platform
