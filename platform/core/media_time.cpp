#include "platform/core/media_time.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace otter::platform {

namespace {

using Wide = __int128;

constexpr Wide kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr Wide kInt64Min = std::numeric_limits<std::int64_t>::min();

// value / timescale expressed on `target`, rounded half away from zero.
Wide rescale(std::int64_t value, std::int32_t timescale, std::int32_t target, bool& rounded) {
  const Wide scaled = static_cast<Wide>(value) * target;
  Wide quotient = scaled / timescale;
  const Wide remainder = scaled % timescale;
  if (remainder != 0) {
    rounded = true;
    const Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
    if (twice >= timescale) quotient += scaled < 0 ? -1 : 1;
  }
  return quotient;
}

MediaTime fromWide(Wide value, std::int32_t timescale, bool rounded, std::int64_t epoch) {
  if (value > kInt64Max) return MediaTime::positiveInfinity();
  if (value < kInt64Min) return MediaTime::negativeInfinity();
  std::uint32_t flags = MediaTime::kValid;
  if (rounded) flags |= MediaTime::kHasBeenRounded;
  return MediaTime{static_cast<std::int64_t>(value), timescale, flags, epoch};
}

// Position in the total order; numeric times share one rank and are compared by value.
int rank(const MediaTime& t) {
  if (!t.isValid()) return 4;
  if (t.isIndefinite()) return 3;
  if (t.isPositiveInfinity()) return 2;
  if (t.isNegativeInfinity()) return 0;
  if (!t.isNumeric()) return 4;  // valid flag without a scale: malformed
  return 1;
}

MediaTime combine(const MediaTime& a, const MediaTime& b, bool subtract) {
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra == 4 || rb == 4) return MediaTime::invalid();
  if (ra == 3 || rb == 3) return MediaTime::indefinite();
  // Infinities: b's sign flips when it is subtracted.
  const int signA = ra == 2 ? 1 : ra == 0 ? -1 : 0;
  int signB = rb == 2 ? 1 : rb == 0 ? -1 : 0;
  if (subtract) signB = -signB;
  if (signA != 0 || signB != 0) {
    if (signA != 0 && signB != 0 && signA != signB) return MediaTime::invalid();
    const int sign = signA != 0 ? signA : signB;
    return sign > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
  }
  if (a.epoch != b.epoch) return MediaTime::invalid();

  bool rounded = ((a.flags | b.flags) & MediaTime::kHasBeenRounded) != 0;
  std::int32_t scale;
  if (a.timescale == b.timescale) {
    scale = a.timescale;
  } else {
    const std::int64_t lcm = std::lcm<std::int64_t>(a.timescale, b.timescale);
    scale = lcm <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(lcm)
                                                            : std::max(a.timescale, b.timescale);
  }
  const Wide va = rescale(a.value, a.timescale, scale, rounded);
  const Wide vb = rescale(b.value, b.timescale, scale, rounded);
  return fromWide(subtract ? va - vb : va + vb, scale, rounded, a.epoch);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  if (std::isnan(seconds) || timescale <= 0) return invalid();
  if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  const long double exact = static_cast<long double>(seconds) * timescale;
  const long double nearest = std::round(exact);
  // 2^63 is exactly representable; anything at or past it does not fit.
  constexpr long double kLimit = 9223372036854775808.0L;
  if (nearest >= kLimit) return positiveInfinity();
  if (nearest < -kLimit) return negativeInfinity();
  MediaTime t = make(static_cast<std::int64_t>(nearest), timescale);
  if (nearest != exact) t.flags |= kHasBeenRounded;
  return t;
}

double MediaTime::seconds() const {
  switch (rank(*this)) {
    case 0:
      return -std::numeric_limits<double>::infinity();
    case 1:
      return static_cast<double>(value) / timescale;
    case 2:
      return std::numeric_limits<double>::infinity();
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const {
  if (newTimescale <= 0) return invalid();
  if (!isNumeric()) return *this;
  bool rounded = (flags & kHasBeenRounded) != 0;
  const Wide scaled = rescale(value, timescale, newTimescale, rounded);
  return fromWide(scaled, newTimescale, rounded, epoch);
}

std::weak_ordering MediaTime::operator<=>(const MediaTime& other) const {
  const int ra = rank(*this);
  const int rb = rank(other);
  if (ra != rb) return ra <=> rb;
  if (ra != 1) return std::weak_ordering::equivalent;
  if (epoch != other.epoch) return epoch <=> other.epoch;
  // value / timescale against other.value / other.timescale, without division.
  const Wide left = static_cast<Wide>(value) * other.timescale;
  const Wide right = static_cast<Wide>(other.value) * timescale;
  if (left < right) return std::weak_ordering::less;
  if (left > right) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
  return combine(a, b, false);
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
  return combine(a, b, true);
}

}  // namespace otter::platform
