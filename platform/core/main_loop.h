// The main loop of the recorder: repeating timers, termination signals, standard-input
// readiness and work posted from other threads, all run on the thread that calls run().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace otter::platform {

// Blocks SIGINT and SIGTERM in the calling thread, so that they reach the main loop's signal
// handlers instead of ending the process. (Ignoring them would not do: the kernel drops ignored
// signals before the loop can read them.) Threads inherit the mask: call it on the main thread
// before any other thread starts, or a thread started earlier takes the signal with its default
// action. Only commands that handle the signals should call it; the others keep the defaults.
void blockTerminationSignals();

// Sets SIGPIPE to be ignored: a write to a pipe the parent has closed then fails instead.
void ignoreBrokenPipe();

class MainLoop {
 public:
  using TimerId = std::uint64_t;
  // Gets each chunk read from the watched input; an empty chunk means the input has ended (or
  // can no longer be read) and the handler is not called again.
  using InputHandler = std::function<void(std::string_view chunk)>;

  MainLoop();   // throws std::system_error when the kernel refuses an fd
  ~MainLoop();  // must not run while run() is running

  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Every registration may be made from any thread, before or during run(); callbacks always run
  // on the loop thread, one at a time.

  // Calls `tick` every `interval` (at least 1 ns) until cancelled. Ticks the loop could not run
  // in time are merged into one.
  TimerId addRepeatingTimer(std::chrono::nanoseconds interval, std::function<void()> tick);
  // Stops a timer; unknown ids are ignored. Called on the loop thread it guarantees no further
  // tick; from another thread a tick that has already begun still finishes.
  void cancelTimer(TimerId id);

  // Calls `handler` each time `signo` arrives. The signal must be blocked in every thread (see
  // blockTerminationSignals); adding a handler also blocks it in the calling thread.
  void addSignalHandler(int signo, std::function<void()> handler);

  // Reads `fd` whenever it has data and hands each chunk to `handler`. One input at a time: a
  // new watch replaces the previous one. The loop never closes `fd`.
  void watchInput(int fd, InputHandler handler);

  // Runs `work` on the loop thread soon, after the work posted before it.
  void post(std::function<void()> work);

  // Runs the loop on the calling thread until stop() is called.
  void run();
  // Makes run() return once the callback in progress (if any) has finished. Any thread.
  void stop();

  // True on the thread that is inside run().
  bool isLoopThread() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace otter::platform
