// The user's input during a recording: the pointer 60 times a second, the cursor's kind, clicks
// with their releases, key presses and shortcuts; read out at the end as the events file and,
// during a live run, a little at a time as "input" events.
//
// Times are host-clock seconds; positions are relative to the recorded region (0 to 1 inside it)
// and rounded to 4 decimals.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/main_loop.h"
#include "platform/core/rect.h"
#include "platform/input/input_monitor.h"

namespace otter::recorder {

enum class CursorKind { arrow, text, pointer };
std::string_view rawValue(CursorKind kind);

// `value` to 4 decimal places, halves away from zero.
double roundTo4(double value);

// The recorded region now (a followed window's), or nothing when it cannot be read.
using TrackedBoundsProvider = std::function<std::optional<platform::Rect>()>;

class InputTracker {
 public:
  // `bounds`: the recorded region in root-window pixels (positive size). `now`: host-clock
  // seconds. The monitor must outlive the tracker.
  InputTracker(platform::Rect bounds, TrackedBoundsProvider provider,
               platform::InputMonitor& monitor, std::function<double()> now);

  InputTracker(const InputTracker&) = delete;
  InputTracker& operator=(const InputTracker&) = delete;

  // Samples every 1/60 s and takes the monitor's events, on the loop's thread. Once.
  void start(platform::MainLoop& loop);
  // On the loop's thread: nothing more is recorded; the records stay for the export.
  void stop();

  // Whether key presses can be seen at all.
  bool seesKeys() const { return monitor_.seesKeys(); }
  // Whether the pointer can be seen at all; when not, no cursor samples or kinds are recorded.
  bool seesPointer() const { return seesPointer_; }

  // What the loop runs (public so that tests can drive them).
  void tick();
  void mouseDown(int button);
  void mouseUp(int button);
  void keyDown(const platform::KeyPress& press);

  // The events file's object for a recording from t0 to end. Changes nothing.
  nlohmann::json exportEvents(double t0, double end) const;
  // What is new since the previous flush, for an "input" event; nothing when nothing is.
  std::optional<nlohmann::json> liveFlush(double t0);

 private:
  struct Sample {
    double t, x, y;
  };
  struct Click {
    double t, x, y;
    int button;
    std::optional<double> up;
  };
  struct Shortcut {
    double t;
    std::vector<std::string> labels;
  };
  struct Kind {
    double t;
    CursorKind kind;
  };

  std::optional<std::pair<double, double>> normalisedPointer();
  CursorKind classifyCursor();

  platform::Rect bounds_;
  const TrackedBoundsProvider provider_;
  platform::InputMonitor& monitor_;
  const std::function<double()> now_;
  const platform::CursorSignatures signatures_;
  const bool seesPointer_;

  platform::MainLoop* loop_ = nullptr;
  std::optional<platform::MainLoop::TimerId> timer_;
  bool stopped_ = false;
  std::optional<CursorKind> lastKind_;
  std::int64_t kindTick_ = 0;
  std::optional<std::pair<double, double>> lastPosition_;

  std::vector<Sample> cursor_;
  std::vector<Click> clicks_;
  std::vector<double> keys_;
  std::vector<Shortcut> shortcuts_;
  std::vector<Kind> kinds_;

  // What the live flushes have consumed.
  std::size_t sentCursor_ = 0;
  std::size_t sentClicks_ = 0;
  std::size_t sentKeys_ = 0;
  std::size_t sentShortcuts_ = 0;
  std::size_t sentKinds_ = 0;
  std::vector<std::size_t> openClicks_;
};

}  // namespace otter::recorder
