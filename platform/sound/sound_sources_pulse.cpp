// The microphone list through PulseAudio: one short-lived connection on a loop of our own,
// driven on the calling thread until the answer comes or the time is up.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/pulse_support.h"
#include "platform/sound/sound_sources.h"

namespace otter::platform {

namespace {

struct MainloopDeleter {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopDeleter>;

using Clock = std::chrono::steady_clock;

// Runs the loop until `done` holds; false when the time runs out or the loop fails first.
bool runUntil(pa_mainloop* loop, Clock::time_point deadline, const std::function<bool()>& done) {
  while (!done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    if (pa_mainloop_dispatch(loop) < 0) return false;
  }
  return true;
}

struct Listing {
  std::vector<DeviceInfo> microphones;
  bool complete = false;
};

}  // namespace

std::vector<DeviceInfo> listMicrophones(std::chrono::milliseconds limit) {
  pulse::silenceClientLog();
  const Clock::time_point deadline = Clock::now() + limit;
  // Declared in this order so that the context goes before its loop.
  MainloopPtr loop(pa_mainloop_new());
  if (!loop) return {};
  pulse::ContextPtr context(pa_context_new(pa_mainloop_get_api(loop.get()), "ottercap"));
  if (!context) return {};
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};
  const bool connected = runUntil(loop.get(), deadline, [&] {
    const pa_context_state_t state = pa_context_get_state(context.get());
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!connected || pa_context_get_state(context.get()) != PA_CONTEXT_READY) return {};

  Listing listing;
  pulse::OperationPtr operation(pa_context_get_source_info_list(
      context.get(),
      [](pa_context*, const pa_source_info* source, int last, void* result) {
        auto* listing = static_cast<Listing*>(result);
        if (last != 0 || !source) {
          listing->complete = true;
          return;
        }
        // What an output plays is system audio, not a microphone.
        if (source->monitor_of_sink != PA_INVALID_INDEX) return;
        listing->microphones.push_back(
            {source->name ? source->name : "",
             source->description ? source->description : (source->name ? source->name : "")});
      },
      &listing));
  if (!operation) return {};
  if (!runUntil(loop.get(), deadline, [&] { return listing.complete; })) return {};
  return std::move(listing.microphones);
}

}  // namespace otter::platform
