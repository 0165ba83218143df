// Events to the parent: one JSON object per line on standard output.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace otter::vision {

using Event = nlohmann::json;

// Where the scans report. The program writes to standard output; tests collect the events.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Writes one event; an event that cannot be written (platform::jsonLine) is dropped without a
  // report.
  virtual void emit(const Event& event) = 0;
  // Writes the error object and ends the run with exit status 1.
  [[noreturn]] virtual void fail(std::string_view message) = 0;
};

class StdoutEvents final : public EventSink {
 public:
  void emit(const Event& event) override;
  [[noreturn]] void fail(std::string_view message) override;
};

// Numbers as the parent sees them: halves away from zero.
double roundToMillis(double seconds);
double roundToBoxPrecision(double value);

}  // namespace otter::vision
