#include "recorder/input/input_tracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/core/json_line.h"
#include "recorder/input/shortcut_keys.h"

namespace otter::recorder {

namespace {

using nlohmann::json;
using platform::jsonNumber;

constexpr std::chrono::nanoseconds kSampleInterval{1'000'000'000 / 60};
// Ticks between cursor classifications (0.05 s) and between reads of a followed region (0.1 s).
constexpr std::int64_t kKindTicks = 3;
constexpr std::int64_t kBoundsTicks = 6;
// A cursor sample this long before the first frame still belongs to the recording.
constexpr double kCursorLead = 0.1;

bool sameShape(const platform::CursorShape& a, const std::optional<platform::CursorShape>& b) {
  return b && std::fabs(a.hotX - b->hotX) < 0.5 && std::fabs(a.hotY - b->hotY) < 0.5 &&
         std::fabs(a.width - b->width) < 0.5 && std::fabs(a.height - b->height) < 0.5;
}

}  // namespace

std::string_view rawValue(CursorKind kind) {
  switch (kind) {
    case CursorKind::text:
      return "text";
    case CursorKind::pointer:
      return "pointer";
    case CursorKind::arrow:
      break;
  }
  return "arrow";
}

double roundTo4(double value) {
  return std::round(value * 10000.0) / 10000.0;  // std::round takes halves away from zero
}

InputTracker::InputTracker(platform::Rect bounds, TrackedBoundsProvider provider,
                           platform::InputMonitor& monitor, std::function<double()> now)
    : bounds_(bounds),
      provider_(std::move(provider)),
      monitor_(monitor),
      now_(std::move(now)),
      signatures_(monitor.cursorSignatures()),
      seesPointer_(monitor.seesPointer()) {}

void InputTracker::start(platform::MainLoop& loop) {
  if (loop_) return;
  loop_ = &loop;
  timer_ = loop.addRepeatingTimer(kSampleInterval, [this] { tick(); });
  platform::InputEvents events;
  events.buttonPressed = [this](int button) { mouseDown(button); };
  events.buttonReleased = [this](int button) { mouseUp(button); };
  events.keyPressed = [this](const platform::KeyPress& press) { keyDown(press); };
  monitor_.start(loop, std::move(events));
}

void InputTracker::stop() {
  stopped_ = true;
  if (loop_ && timer_) loop_->cancelTimer(*timer_);
  timer_.reset();
  if (loop_) monitor_.stop();
}

std::optional<std::pair<double, double>> InputTracker::normalisedPointer() {
  if (!seesPointer_) return std::nullopt;
  const std::optional<platform::PointerPosition> pointer = monitor_.pointer();
  if (!pointer) return lastPosition_;
  lastPosition_ = std::pair{roundTo4((pointer->x - bounds_.minX()) / bounds_.width),
                            roundTo4((pointer->y - bounds_.minY()) / bounds_.height)};
  return lastPosition_;
}

CursorKind InputTracker::classifyCursor() {
  const std::optional<platform::CursorShape> shape = monitor_.currentCursor();
  if (!shape) return CursorKind::arrow;
  if (sameShape(*shape, signatures_.text)) return CursorKind::text;
  if (sameShape(*shape, signatures_.pointer)) return CursorKind::pointer;
  return CursorKind::arrow;
}

void InputTracker::tick() {
  if (stopped_) return;
  const double t = now_();
  if (const auto position = normalisedPointer())
    cursor_.push_back({t, position->first, position->second});
  ++kindTick_;
  if (kindTick_ % kBoundsTicks == 0 && provider_) {
    // Applies from the next sample on.
    if (const std::optional<platform::Rect> bounds = provider_();
        bounds && bounds->width > 0 && bounds->height > 0)
      bounds_ = *bounds;
  }
  // A cursor that cannot be read at all is no arrow: no kinds rather than made-up ones.
  if (kindTick_ % kKindTicks == 0 && seesPointer_) {
    const CursorKind kind = classifyCursor();
    if (kind != lastKind_) {
      lastKind_ = kind;
      kinds_.push_back({t, kind});
    }
  }
}

void InputTracker::mouseDown(int button) {
  if (stopped_) return;
  const auto position = normalisedPointer();
  const double t = now_();
  if (!position) return;  // the pointer was never readable: no place to put the click
  clicks_.push_back({t, position->first, position->second, button, std::nullopt});
}

void InputTracker::mouseUp(int button) {
  if (stopped_) return;
  const double t = now_();
  for (auto it = clicks_.rbegin(); it != clicks_.rend(); ++it) {
    if (it->button == button && !it->up) {
      it->up = t;
      return;
    }
  }
}

void InputTracker::keyDown(const platform::KeyPress& press) {
  if (stopped_) return;
  const double t = now_();
  keys_.push_back(t);
  if (press.repeat) return;
  if (auto labels = shortcutKeys(press)) shortcuts_.push_back({t, std::move(*labels)});
}

json InputTracker::exportEvents(double t0, double end) const {
  const auto rel = [t0](double t) { return jsonNumber(roundTo4(t - t0)); };
  json cursor = json::array();
  for (const Sample& s : cursor_) {
    if (s.t >= t0 - kCursorLead && s.t <= end)
      cursor.push_back(json::array({rel(s.t), jsonNumber(s.x), jsonNumber(s.y)}));
  }
  json clicks = json::array();
  for (const Click& c : clicks_) {
    if (c.t < t0 || c.t > end) continue;
    json click = {
        {"t", rel(c.t)}, {"x", jsonNumber(c.x)}, {"y", jsonNumber(c.y)}, {"button", c.button}};
    if (c.up) click["up"] = rel(*c.up);
    clicks.push_back(std::move(click));
  }
  json keys = json::array();
  for (double t : keys_)
    if (t >= t0 && t <= end) keys.push_back(rel(t));
  json shortcuts = json::array();
  for (const Shortcut& s : shortcuts_) {
    if (s.t >= t0 && s.t <= end) shortcuts.push_back({{"t", rel(s.t)}, {"keys", s.labels}});
  }
  json kinds = json::array();
  for (const Kind& k : kinds_) {
    kinds.push_back(json::array(
        {jsonNumber(std::max(0.0, roundTo4(k.t - t0))), std::string(rawValue(k.kind))}));
  }
  return {{"cursor", std::move(cursor)},
          {"clicks", std::move(clicks)},
          {"keys", std::move(keys)},
          {"cursorKinds", std::move(kinds)},
          {"shortcuts", std::move(shortcuts)}};
}

std::optional<json> InputTracker::liveFlush(double t0) {
  const auto rel = [t0](double t) { return jsonNumber(roundTo4(t - t0)); };

  json cursor = json::array();
  for (; sentCursor_ < cursor_.size(); ++sentCursor_) {
    const Sample& s = cursor_[sentCursor_];
    if (s.t >= t0 - kCursorLead)
      cursor.push_back(json::array({rel(s.t), jsonNumber(s.x), jsonNumber(s.y)}));
  }

  // Releases first: a click goes out with its "up", or later once in "ups", never both.
  json ups = json::array();
  std::erase_if(openClicks_, [&](std::size_t i) {
    if (!clicks_[i].up) return false;
    ups.push_back(json::array({jsonNumber(static_cast<double>(i)), rel(*clicks_[i].up)}));
    return true;
  });

  json clicks = json::array();
  for (; sentClicks_ < clicks_.size(); ++sentClicks_) {
    const Click& c = clicks_[sentClicks_];
    if (c.t < t0) continue;  // never sent, not even later
    json click = {{"i", sentClicks_},
                  {"t", rel(c.t)},
                  {"x", jsonNumber(c.x)},
                  {"y", jsonNumber(c.y)},
                  {"button", c.button}};
    if (c.up)
      click["up"] = rel(*c.up);
    else
      openClicks_.push_back(sentClicks_);
    clicks.push_back(std::move(click));
  }

  json keys = json::array();
  for (; sentKeys_ < keys_.size(); ++sentKeys_)
    if (keys_[sentKeys_] >= t0) keys.push_back(rel(keys_[sentKeys_]));

  json shortcuts = json::array();
  for (; sentShortcuts_ < shortcuts_.size(); ++sentShortcuts_) {
    const Shortcut& s = shortcuts_[sentShortcuts_];
    if (s.t >= t0) shortcuts.push_back({{"t", rel(s.t)}, {"keys", s.labels}});
  }

  json kinds = json::array();
  for (; sentKinds_ < kinds_.size(); ++sentKinds_) {
    const Kind& k = kinds_[sentKinds_];
    kinds.push_back(json::array(
        {jsonNumber(std::max(0.0, roundTo4(k.t - t0))), std::string(rawValue(k.kind))}));
  }

  if (cursor.empty() && ups.empty() && clicks.empty() && keys.empty() && shortcuts.empty() &&
      kinds.empty())
    return std::nullopt;
  return json{{"cursor", std::move(cursor)},
              {"clicks", std::move(clicks)},
              {"ups", std::move(ups)},
              {"keys", std::move(keys)},
              {"shortcuts", std::move(shortcuts)},
              {"cursorKinds", std::move(kinds)}};
}

}  // namespace otter::recorder
