// A rational media time: value / timescale seconds, on a clock identified by the epoch.
#pragma once

#include <compare>
#include <cstdint>

namespace otter::platform {

struct MediaTime {
  enum Flags : std::uint32_t {
    kValid = 1u << 0,
    kHasBeenRounded = 1u << 1,
    kPositiveInfinity = 1u << 2,
    kNegativeInfinity = 1u << 3,
    kIndefinite = 1u << 4,
  };

  // Nanoseconds: the scale of host-clock times.
  static constexpr std::int32_t kNanosecondTimescale = 1'000'000'000;

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;  // a default time is invalid
  std::int64_t epoch = 0;

  static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
    if (timescale <= 0) return invalid();
    return MediaTime{value, timescale, kValid, 0};
  }
  static constexpr MediaTime invalid() { return MediaTime{}; }
  static constexpr MediaTime zero() { return MediaTime{0, 1, kValid, 0}; }
  static constexpr MediaTime positiveInfinity() {
    return MediaTime{0, 0, kValid | kPositiveInfinity, 0};
  }
  static constexpr MediaTime negativeInfinity() {
    return MediaTime{0, 0, kValid | kNegativeInfinity, 0};
  }
  static constexpr MediaTime indefinite() { return MediaTime{0, 0, kValid | kIndefinite, 0}; }

  // Nearest time on `timescale` to `seconds`; not-a-number gives an invalid time, an infinity or
  // a value past the 64-bit range the infinity of its sign.
  static MediaTime fromSeconds(double seconds, std::int32_t timescale);
  // A host-clock time in nanoseconds, kept exactly.
  static constexpr MediaTime fromNanoseconds(std::int64_t nanoseconds) {
    return make(nanoseconds, kNanosecondTimescale);
  }

  constexpr bool isValid() const { return (flags & kValid) != 0; }
  constexpr bool isPositiveInfinity() const { return isValid() && (flags & kPositiveInfinity); }
  constexpr bool isNegativeInfinity() const { return isValid() && (flags & kNegativeInfinity); }
  constexpr bool isIndefinite() const { return isValid() && (flags & kIndefinite); }
  // A valid time that is neither infinite nor indefinite.
  constexpr bool isNumeric() const {
    return isValid() && !(flags & (kPositiveInfinity | kNegativeInfinity | kIndefinite)) &&
           timescale > 0;
  }

  // The time as a float: NaN when invalid or indefinite, an infinity for the infinities.
  double seconds() const;

  // The same time on another scale, rounded half away from zero (flagged when it was rounded).
  MediaTime convertScale(std::int32_t newTimescale) const;

  // Order: negative infinity < numeric times (by epoch, then by value exactly across scales) <
  // positive infinity < indefinite < invalid. 1/2 and 2/4 are equivalent.
  std::weak_ordering operator<=>(const MediaTime& other) const;
  bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }
};

// Sum and difference on a common scale: the least common multiple of the two scales when it
// fits, else the larger scale with rounding. Invalid or indefinite operands, times of different
// epochs and opposite infinities give an invalid (or indefinite) result; a result past the 64-bit
// range becomes the infinity of its sign.
MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a, const MediaTime& b);

}  // namespace otter::platform
