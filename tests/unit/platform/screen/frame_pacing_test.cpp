#include "platform/screen/frame_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace otter::platform {
namespace {

using namespace std::chrono_literals;
using Action = FramePacer::Action;
using Duration = FramePacer::Duration;
using TimePoint = FramePacer::TimePoint;

// Frame intervals as the capture stream works them out (1/60 s is 16'666'666 ns).
constexpr Duration k60fps{16'666'666};
constexpr Duration k30fps{33'333'333};
constexpr Duration k100fps = 10ms;
constexpr Duration k10fps = 100ms;

// Times in the tests count from the start of the capture; the pacer's clock starts elsewhere.
const TimePoint kStart = TimePoint{} + 5h;

// Times worked out through the burst credit may be off by a nanosecond or two: the credit is a
// floating-point count of intervals.
constexpr std::int64_t kSlackNs = 10;

enum class Kind { complete, idle, dropped };

struct Frame {
  Duration at;
  Kind kind;
};

std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  const char* kinds[] = {"complete", "idle", "dropped"};
  return out << kinds[static_cast<int>(frame.kind)] << "@" << frame.at.count();
}

std::string describe(const std::vector<Frame>& frames) {
  std::string text;
  for (const Frame& frame : frames) {
    std::ostringstream one;
    one << frame;
    text += (text.empty() ? "" : " ") + one.str();
  }
  return text;
}

// Same kinds in the same order, each within kSlackNs of its time.
void expectFrames(const std::vector<Frame>& actual, const std::vector<Frame>& expected,
                  const std::string& label) {
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    same = actual[i].kind == expected[i].kind &&
           std::abs((actual[i].at - expected[i].at).count()) <= kSlackNs;
  }
  EXPECT_TRUE(same) << label << "\n  actual:   " << describe(actual)
                    << "\n  expected: " << describe(expected);
}

// The frames from `from` on (inclusive) and before `to`.
std::vector<Frame> between(const std::vector<Frame>& frames, Duration from, Duration to) {
  std::vector<Frame> out;
  for (const Frame& frame : frames) {
    if (frame.at >= from && frame.at < to) out.push_back(frame);
  }
  return out;
}

std::vector<Duration> timesOf(const std::vector<Frame>& frames, Kind kind) {
  std::vector<Duration> times;
  for (const Frame& frame : frames) {
    if (frame.kind == kind) times.push_back(frame.at);
  }
  return times;
}

// The grab thread's loop on a made-up clock. At each wake-up the settings, requests and changes
// due by then are reported (in that order, as the capture stream does), the pacer is asked and
// its answer carried out; then the loop sleeps until the pacer's wake-up time or the next event,
// whichever comes first (the X server's damage events and requests wake the real loop too).
class Loop {
 public:
  explicit Loop(Duration interval) : pacer_(interval, kStart) {}

  // The recorded area changes.
  Loop& changeAt(Duration at) {
    events_.emplace(at, Event{Event::change});
    return *this;
  }
  Loop& changesEvery(Duration period, Duration first, Duration until) {
    for (Duration at = first; at < until; at += period) changeAt(at);
    return *this;
  }
  // A consumer asks for a complete frame.
  Loop& requestAt(Duration at) {
    events_.emplace(at, Event{Event::request});
    return *this;
  }
  // New settings, with the frame interval `interval`.
  Loop& settingsAt(Duration at, Duration interval) {
    events_.emplace(at, Event{Event::settings, interval});
    return *this;
  }
  // The loop wakes up for nothing (its one-second limit on a sleep, a request already taken).
  Loop& wakeAt(Duration at) {
    events_.emplace(at, Event{Event::wake});
    return *this;
  }
  // Consumers hold every buffer: grabs are dropped.
  Loop& noBufferDuring(Duration from, Duration until) {
    busy_.emplace_back(from, until);
    return *this;
  }
  // The grab thread does not run (descheduled, a slow grab): it wakes up late.
  Loop& stallDuring(Duration from, Duration until) {
    stalls_.emplace_back(from, until);
    return *this;
  }

  // The frames until `until`.
  std::vector<Frame> run(Duration until) {
    std::vector<Frame> frames;
    auto event = events_.begin();
    Duration now{0};
    while (now <= until) {
      bool changed = false;
      for (; event != events_.end() && event->first <= now; ++event) {
        switch (event->second.kind) {
          case Event::settings:
            pacer_.setInterval(event->second.interval);
            pacer_.requestCompleteFrame();
            break;
          case Event::request:
            pacer_.requestCompleteFrame();
            break;
          case Event::change:
            changed = true;
            break;
          case Event::wake:
            break;
        }
      }
      const TimePoint time = kStart + now;
      if (changed) pacer_.changeSeen(time);
      switch (pacer_.next(time)) {
        case Action::grab:
          if (within(busy_, now)) {
            pacer_.frameDropped(time);
            frames.push_back({now, Kind::dropped});
          } else {
            pacer_.frameGrabbed(time);
            frames.push_back({now, Kind::complete});
          }
          break;
        case Action::idle:
          pacer_.idleFrameEmitted(time);
          frames.push_back({now, Kind::idle});
          break;
        case Action::wait:
          break;
      }
      Duration next = pacer_.wakeAt() - kStart;
      if (event != events_.end()) next = std::min(next, event->first);
      for (const auto& [from, to] : stalls_) {
        if (next >= from && next < to) next = to;
      }
      if (next <= now) {
        ADD_FAILURE() << "the pacer wants to run again at once at " << now.count() << " ns";
        break;
      }
      now = next;
    }
    return frames;
  }

 private:
  struct Event {
    enum Kind { change, request, settings, wake } kind;
    Duration interval{};
  };

  static bool within(const std::vector<std::pair<Duration, Duration>>& spans, Duration at) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& span) { return at >= span.first && at < span.second; });
  }

  FramePacer pacer_;
  std::multimap<Duration, Event> events_;
  std::vector<std::pair<Duration, Duration>> busy_;
  std::vector<std::pair<Duration, Duration>> stalls_;
};

// Frames never come closer than half an interval (without stalls: a late wake-up keeps the
// schedule), and never more complete frames in a stretch than the stretch holds intervals plus
// the burst (without requests, which may add a grab).
void expectSpacingAndBurst(const std::vector<Frame>& frames, Duration interval,
                           const std::string& label) {
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].at - frames[i - 1].at, interval / 2)
        << label << ": " << frames[i - 1] << " then " << frames[i];
  }
  const std::vector<Duration> grabs = timesOf(frames, Kind::complete);
  for (std::size_t i = 0; i < grabs.size(); ++i) {
    for (std::size_t j = i + 1; j < grabs.size() && j < i + 50; ++j) {
      const double allowed =
          std::chrono::duration<double>(grabs[j] - grabs[i]) / interval + FramePacer::kBurst;
      EXPECT_LE(static_cast<double>(j - i + 1), allowed + 1e-6)
          << label << ": " << j - i + 1 << " grabs from " << grabs[i].count() << " to "
          << grabs[j].count() << " ns";
    }
  }
}

// ---------------------------------------------------------------------------------------------

TEST(FramePacerTest, AStillScreenGivesOneCompleteFrameThenIdleFramesOneIntervalApart) {
  for (const Duration interval : {k60fps, k30fps, k100fps, k10fps, Duration(1s)}) {
    const std::vector<Frame> frames = Loop(interval).run(interval * 40);
    std::vector<Frame> expected = {{0ns, Kind::complete}};
    for (int i = 1; i <= 40; ++i) expected.push_back({interval * i, Kind::idle});
    expectFrames(frames, expected, "interval " + std::to_string(interval.count()));
  }
}

TEST(FramePacerTest, TheFirstFrameIsGrabbedAtOnceWhateverItFinds) {
  // A change already there at the start is in the first picture; it is not grabbed again.
  expectFrames(Loop(k60fps).changeAt(0ns).requestAt(0ns).run(k60fps * 2),
               {{0ns, Kind::complete}, {k60fps, Kind::idle}, {k60fps * 2, Kind::idle}},
               "change and request at the start");
}

struct ChangeCase {
  const char* name;
  Duration interval;
  bool afterAGrab;     // the frame before the change was a grabbed change, not an idle frame
  Duration change;     // after the frame before it
  Duration grabbedAt;  // after the frame before it
};

TEST(FramePacerTest, AChangeIsGrabbedAfterTheSettlingPauseButNotWithinHalfAnIntervalOfAFrame) {
  const ChangeCase cases[] = {
      // 60 fps: half an interval is 8.33 ms, the settling pause 2 ms.
      {"60fpsSoonAfterAnIdleFrame", k60fps, false, 1ms, 8'333'333ns},
      {"60fpsJustBeforeTheSpacingEnds", k60fps, false, 6500us, 8'500'000ns},
      {"60fpsMidInterval", k60fps, false, 10ms, 12ms},
      {"60fpsJustBeforeTheIdleTick", k60fps, false, 16ms, 18ms},
      {"60fpsSoonAfterAGrab", k60fps, true, 1ms, 8'333'333ns},
      {"60fpsMidIntervalAfterAGrab", k60fps, true, 10ms, 12ms},
      // 100 fps: the settling pause is an eighth of the interval, 1.25 ms.
      {"100fpsSoonAfterAnIdleFrame", k100fps, false, 1ms, 5ms},
      {"100fpsLate", k100fps, false, 7ms, 8'250'000ns},
      // 10 fps: half an interval is 50 ms.
      {"10fpsWithinTheSpacing", k10fps, false, 30ms, 50ms},
      {"10fpsAfterTheSpacing", k10fps, false, 60ms, 62ms},
  };
  for (const ChangeCase& c : cases) {
    Loop loop(c.interval);
    // Ten still intervals: the burst credit is full.
    const Duration tick = c.interval * 10;
    std::vector<Frame> expected = {{tick, Kind::idle}};
    Duration before = tick;
    if (c.afterAGrab) {
      // A change half an interval after the idle frame, grabbed once it has settled.
      loop.changeAt(tick + c.interval / 2);
      before = tick + c.interval / 2 + std::min<Duration>(2ms, c.interval / 8);
      expected.push_back({before, Kind::complete});
    }
    loop.changeAt(before + c.change);
    const Duration grab = before + c.grabbedAt;
    expected.push_back({grab, Kind::complete});
    expected.push_back({grab + c.interval, Kind::idle});
    expected.push_back({grab + c.interval * 2, Kind::idle});
    const std::vector<Frame> frames = loop.run(grab + c.interval * 2);
    expectFrames(between(frames, tick, grab + c.interval * 2 + 1ns), expected, c.name);
  }
}

TEST(FramePacerTest, TheSettlingPauseRunsFromTheFirstChangeOfAPicture) {
  // A picture drawn in several requests is grabbed 2 ms after the first; later ones do not put
  // the grab off.
  const Duration tick = k60fps * 10;
  const std::vector<Frame> frames = Loop(k60fps)
                                        .changeAt(tick + 10ms)
                                        .changeAt(tick + 11ms)
                                        .changeAt(tick + 11500us)
                                        .run(tick + k60fps * 2);
  expectFrames(
      between(frames, tick, tick + k60fps * 2),
      {{tick, Kind::idle}, {tick + 12ms, Kind::complete}, {tick + 12ms + k60fps, Kind::idle}},
      "three changes");
}

struct SourceCase {
  const char* name;
  Duration interval;
  Duration period;        // of the source's pictures
  Duration firstPicture;  // after the start
  bool everyPicture;      // each picture is grabbed (a source no faster than the capture)
  double grabsPerSecond;  // on average
};

TEST(FramePacerTest, ASourceChangingEveryIntervalIsGrabbedAtTheFrameRateWithAtMostTheBurst) {
  const SourceCase cases[] = {
      {"60HzAt60fps", k60fps, k60fps, 5ms, true, 60},
      {"60HzAt60fpsInPhase", k60fps, k60fps, 1ms, true, 60},
      {"59.94HzAt60fps", k60fps, Duration(16'683'333), 3ms, true, 59.94},
      {"30HzAt60fps", k60fps, k30fps, 7ms, true, 30},
      {"120HzAt60fps", k60fps, Duration(8'333'333), 2ms, false, 60},
      {"1000HzAt60fps", k60fps, 1ms, 1ms, false, 60},
      {"60HzAt30fps", k30fps, k60fps, 4ms, false, 30},
      {"100HzAt100fps", k100fps, k100fps, 9ms, true, 100},
  };
  constexpr Duration kRun = 10s;
  for (const SourceCase& c : cases) {
    Loop loop(c.interval);
    loop.changesEvery(c.period, c.firstPicture, kRun);
    const std::vector<Frame> frames = loop.run(kRun);
    const std::vector<Duration> grabs = timesOf(frames, Kind::complete);
    EXPECT_TRUE(timesOf(frames, Kind::dropped).empty()) << c.name;
    // The first frame (at the start) and one a picture.
    const double expected = 1 + c.grabsPerSecond * std::chrono::duration<double>(kRun).count();
    EXPECT_NEAR(static_cast<double>(grabs.size()), expected, FramePacer::kBurst) << c.name;
    if (c.everyPicture) {
      // Each picture is taken before the next one replaces it.
      ASSERT_GE(grabs.size(), 2u) << c.name;
      for (std::size_t i = 1; i + 1 < grabs.size(); ++i) {
        const Duration picture = c.firstPicture + c.period * static_cast<int>(i - 1);
        EXPECT_GE(grabs[i], picture) << c.name << " picture " << i;
        EXPECT_LT(grabs[i], picture + c.period) << c.name << " picture " << i;
      }
    }
    expectSpacingAndBurst(frames, c.interval, c.name);
  }
}

TEST(FramePacerTest, ALateGrabIsFollowedCloselyByTheNextButNoMoreThanTheBurst) {
  // The screen changes all the time; the grab thread stalls for three intervals.
  const Duration stallFrom = k60fps * 20 + 1ms;
  const Duration stallTo = k60fps * 23 + 5ms;
  const std::vector<Frame> frames = Loop(k60fps)
                                        .changesEvery(1ms, 1ms, 2s)
                                        .stallDuring(stallFrom, stallTo)
                                        .run(stallTo + k60fps * 4);
  // Two grabs banked: one at once, the next after half an interval; then the frame rate.
  expectFrames(between(frames, stallFrom, stallTo + k60fps * 3 + 1ms),
               {{stallTo, Kind::complete},
                {stallTo + k60fps / 2, Kind::complete},
                {stallTo + k60fps, Kind::complete},
                {stallTo + k60fps * 2, Kind::complete},
                {stallTo + k60fps * 3, Kind::complete}},
               "after the stall");
}

struct ForcedCase {
  const char* name;
  bool settings;       // new settings (same interval) rather than a request
  bool busySource;     // the burst credit is spent: the screen changes every 1 ms
  Duration requested;  // after the last frame
  Duration grabbedAt;  // after the last frame
};

TEST(FramePacerTest, AForcedCompleteFrameComesAtOnceSubjectToTheSpacing) {
  const ForcedCase cases[] = {
      {"requestSoonAfterAnIdleFrame", false, false, 1ms, 8'333'333ns},
      {"requestLater", false, false, 12ms, 12ms},
      {"settingsSoonAfterAnIdleFrame", true, false, 3ms, 8'333'333ns},
      {"settingsLater", true, false, 12ms, 12ms},
      // Without the request the next grab would wait a whole interval for the credit.
      {"requestWithTheCreditSpent", false, true, 1ms, 8'333'333ns},
      {"settingsWithTheCreditSpent", true, true, 1ms, 8'333'333ns},
  };
  for (const ForcedCase& c : cases) {
    Loop loop(k60fps);
    Duration last = k60fps * 10;  // an idle frame, or a grab of the busy source
    if (c.busySource) loop.changesEvery(1ms, 1ms, 1s);
    if (c.settings) {
      loop.settingsAt(last + c.requested, k60fps);
    } else {
      loop.requestAt(last + c.requested);
    }
    const std::vector<Frame> frames = loop.run(last + k60fps * 3);
    const Duration grab = last + c.grabbedAt;
    // The busy source's grabs come on the credit, a nanosecond or so off the interval; after
    // the forced grab, the next one waits a whole interval for it.
    const std::vector<Frame> shown = c.busySource ? between(frames, last - 1ms, grab + k60fps / 2)
                                                  : between(frames, last, grab + k60fps + 1ns);
    std::vector<Frame> expected = {{last, c.busySource ? Kind::complete : Kind::idle},
                                   {grab, Kind::complete}};
    if (!c.busySource) expected.push_back({grab + k60fps, Kind::idle});
    expectFrames(shown, expected, c.name);
  }
}

TEST(FramePacerTest, AForcedCompleteFrameSkipsTheSettlingPauseOfAChange) {
  const Duration tick = k60fps * 10;
  const std::vector<Frame> frames =
      Loop(k60fps).changeAt(tick + 10ms).requestAt(tick + 10500us).run(tick + k60fps * 2);
  expectFrames(
      between(frames, tick, tick + k60fps * 2),
      {{tick, Kind::idle}, {tick + 10500us, Kind::complete}, {tick + 10500us + k60fps, Kind::idle}},
      "request 0.5 ms after a change");
}

struct DropCase {
  const char* name;
  bool request;  // a complete frame asked for rather than a change
  Duration at;   // of the change or request, after an idle frame
  Duration busyFor;
  std::vector<Frame> expected;  // from the idle frame on
};

TEST(FramePacerTest, ADroppedGrabIsRetriedAfterHalfAnIntervalAndTheChangeIsKept) {
  const DropCase cases[] = {
      {"oneDrop",
       false,
       9ms,
       12ms,
       {{0ns, Kind::idle},
        {11ms, Kind::dropped},
        {19'333'333ns, Kind::complete},
        {35'999'999ns, Kind::idle}}},
      // The grab thread keeps its pace while the buffers are held, without idle frames.
      {"dropsUntilABufferIsFree",
       false,
       9ms,
       35ms,
       {{0ns, Kind::idle},
        {11ms, Kind::dropped},
        {19'333'333ns, Kind::dropped},
        {27'666'666ns, Kind::dropped},
        {35'999'999ns, Kind::complete},
        {52'666'665ns, Kind::idle}}},
      {"requestRetriedWithoutSettling",
       true,
       5ms,
       12ms,
       {{0ns, Kind::idle},
        {8'333'333ns, Kind::dropped},
        {16'666'666ns, Kind::complete},
        {33'333'332ns, Kind::idle}}},
  };
  for (const DropCase& c : cases) {
    const Duration tick = k60fps * 10;
    Loop loop(k60fps);
    if (c.request) {
      loop.requestAt(tick + c.at);
    } else {
      loop.changeAt(tick + c.at);
    }
    loop.noBufferDuring(tick, tick + c.busyFor);
    const std::vector<Frame> frames = loop.run(tick + c.expected.back().at);
    std::vector<Frame> expected = c.expected;
    for (Frame& frame : expected) frame.at += tick;
    expectFrames(between(frames, tick, tick + c.expected.back().at + 1ns), expected, c.name);
  }
}

TEST(FramePacerTest, ADroppedGrabUsesNoCredit) {
  // A busy source whose grabs are all dropped for a while: once buffers are free again, two
  // grabs are banked as after any other pause.
  const Duration busyTo = k60fps * 23 + 5ms;
  const std::vector<Frame> frames = Loop(k60fps)
                                        .changesEvery(1ms, 1ms, 1s)
                                        .noBufferDuring(k60fps * 20 + 1ms, busyTo)
                                        .run(busyTo + k60fps * 2);
  const std::vector<Duration> grabs =
      timesOf(between(frames, busyTo, busyTo + k60fps * 2), Kind::complete);
  ASSERT_EQ(grabs.size(), 3u) << describe(frames);
  EXPECT_EQ(grabs[1] - grabs[0], k60fps / 2) << describe(frames);
  EXPECT_NEAR((grabs[2] - grabs[1]).count(), (k60fps / 2).count(), kSlackNs) << describe(frames);
}

struct LateTickCase {
  const char* name;
  Duration lateness;
  Duration next;  // the next idle frame, after the late one
};

TEST(FramePacerTest, ALateIdleTickKeepsTheScheduleWithoutABurstOfIdleFrames) {
  const LateTickCase cases[] = {
      {"aLittleLate", 1ms, k60fps - 1ms},
      {"halfAnIntervalLate", k60fps / 2, k60fps / 2},
      {"mostOfAnIntervalLate", 12ms, k60fps / 2},
      {"severalIntervalsLate", k60fps * 7 / 2, k60fps / 2},
  };
  for (const LateTickCase& c : cases) {
    const Duration tick = k60fps * 10;
    const Duration late = tick + k60fps + c.lateness;
    const std::vector<Frame> frames =
        Loop(k60fps).stallDuring(tick + 1ms, late).run(late + c.next + k60fps);
    expectFrames(between(frames, tick, late + c.next + k60fps + 1ns),
                 {{tick, Kind::idle},
                  {late, Kind::idle},
                  {late + c.next, Kind::idle},
                  {late + c.next + k60fps, Kind::idle}},
                 c.name);
  }
}

struct IntervalCase {
  const char* name;
  Duration from;
  Duration to;
  Duration changedAt;  // after an idle frame
  Duration grabbedAt;  // after the idle frame: at once, but half the new interval after it
};

TEST(FramePacerTest, NewSettingsWithAnotherIntervalGiveACompleteFrameThenTheNewPace) {
  const IntervalCase cases[] = {
      {"60to10fps", k60fps, k10fps, 12ms, 50ms},
      {"10to60fps", k10fps, k60fps, 60ms, 60ms},
      {"60to30fps", k60fps, k30fps, 12ms, k30fps / 2},
      {"30to60fps", k30fps, k60fps, 3ms, k60fps / 2},
  };
  for (const IntervalCase& c : cases) {
    const Duration tick = c.from * 10;
    const Duration grab = tick + c.grabbedAt;
    const std::vector<Frame> frames =
        Loop(c.from).settingsAt(tick + c.changedAt, c.to).run(grab + c.to * 3);
    expectFrames(between(frames, tick, grab + c.to * 3 + 1ns),
                 {{tick, Kind::idle},
                  {grab, Kind::complete},
                  {grab + c.to, Kind::idle},
                  {grab + c.to * 2, Kind::idle},
                  {grab + c.to * 3, Kind::idle}},
                 c.name);
  }
}

TEST(FramePacerTest, ABusySourceFollowsANewInterval) {
  const Duration switchAt = 2s;
  const std::vector<Frame> frames =
      Loop(k60fps).changesEvery(1ms, 1ms, 6s).settingsAt(switchAt, k30fps).run(6s);
  const auto before = timesOf(between(frames, 1s, switchAt), Kind::complete);
  const auto after = timesOf(between(frames, switchAt + 1s, 6s), Kind::complete);
  EXPECT_NEAR(static_cast<double>(before.size()), 60, 1);
  EXPECT_NEAR(static_cast<double>(after.size()), 90, 1);
  expectSpacingAndBurst(between(frames, switchAt + 1s, 6s), k30fps, "at 30 fps");
}

TEST(FramePacerTest, WakingUpEarlyOrOftenChangesNothing) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> jitter(0, 6'000'000);
  Loop quiet(k60fps), woken(k60fps);
  for (Loop* loop : {&quiet, &woken}) {
    // A source near the frame rate with uneven timing, and drops. (Not requests or a new
    // interval: they count the time since the last wake-up differently, see frame_pacing.h.)
    std::mt19937 same(random);
    for (Duration at = 3ms; at < 3s; at += Duration(16'683'333)) {
      loop->changeAt(at + Duration(jitter(same)));
    }
    loop->noBufferDuring(1500ms, 1600ms);
  }
  for (Duration at = 0ns; at < 3s; at += 700us) woken.wakeAt(at);
  expectFrames(woken.run(3s), quiet.run(3s), "woken every 0.7 ms");
}

}  // namespace
}  // namespace otter::platform
