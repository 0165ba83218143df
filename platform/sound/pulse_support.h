// Owners for libpulse handles and its quiet logging, shared by the PulseAudio back ends.
#pragma once

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <string>

namespace otter::platform::pulse {

// libpulse logs to standard error through its private common library, which the programs never
// write to. The switch is not public API, so it is looked up at run time and skipped when absent.
inline void silenceClientLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    using ParseTarget = void* (*)(const char*);
    using SetTarget = int (*)(void*);
    using FreeTarget = void (*)(void*);
    auto parse = reinterpret_cast<ParseTarget>(::dlsym(RTLD_DEFAULT, "pa_log_parse_target"));
    auto set = reinterpret_cast<SetTarget>(::dlsym(RTLD_DEFAULT, "pa_log_set_target"));
    auto release = reinterpret_cast<FreeTarget>(::dlsym(RTLD_DEFAULT, "pa_log_target_free"));
    if (!parse || !set || !release) return;
    if (void* target = parse("null")) {
      set(target);
      release(target);
    }
  });
}

inline std::string serverError(pa_context* context) {
  return pa_strerror(pa_context_errno(context));
}

// Released with the context's loop locked or stopped.
struct ContextDeleter {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;

struct OperationDeleter {
  void operator()(pa_operation* operation) const {
    // A request given up on must not call back into a result that is gone.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
  }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

}  // namespace otter::platform::pulse
