#include "platform/core/background_task.h"

#include <thread>
#include <utility>

namespace otter::platform {

void startBackgroundTask(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

}  // namespace otter::platform
