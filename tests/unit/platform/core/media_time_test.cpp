#include "platform/core/media_time.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/host_clock.h"

namespace otter::platform {
namespace {

using T = MediaTime;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(MediaTime, Seconds) {
  EXPECT_EQ(T::make(3, 2).seconds(), 1.5);
  EXPECT_EQ(T::make(-90000, 90000).seconds(), -1.0);
  EXPECT_EQ(T::fromNanoseconds(1'500'000'000).seconds(), 1.5);
  EXPECT_TRUE(std::isnan(T::invalid().seconds()));
  EXPECT_TRUE(std::isnan(T::indefinite().seconds()));
  EXPECT_EQ(T::positiveInfinity().seconds(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(T::negativeInfinity().seconds(), -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(T::make(1, 0).isValid()) << "a scale of 0 is no time";
  EXPECT_FALSE(T{}.isValid());
}

TEST(MediaTime, OrderIsExactAcrossScales) {
  EXPECT_EQ(T::make(1, 2), T::make(2, 4));
  EXPECT_EQ(T::make(1, 2), T::fromNanoseconds(500'000'000));
  EXPECT_LT(T::make(1, 3), T::make(1, 2));
  EXPECT_GT(T::make(-1, 3), T::make(-1, 2));
  // Neighbours that a double cannot tell apart.
  EXPECT_LT(T::make(9'007'199'254'740'992, 1), T::make(9'007'199'254'740'993, 1));
  EXPECT_LT(T::make(kMax - 1, 1'000'000'000), T::make(kMax, 1'000'000'000));
  EXPECT_GT(T::make(kMax, 1), T::make(kMax, 2));
  // Special values around the numeric ones.
  const T ordered[] = {T::negativeInfinity(), T::make(kMin, 1), T::zero(),   T::make(kMax, 1),
                       T::positiveInfinity(), T::indefinite(),  T::invalid()};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(ordered[i], ordered[i + 1]) << i;
  EXPECT_EQ(T::invalid(), T::invalid());
  // A later epoch is later whatever the value.
  T later = T::make(0, 1);
  later.epoch = 1;
  EXPECT_GT(later, T::make(kMax, 1));
}

TEST(MediaTime, SumsAndDifferencesOnACommonScale) {
  const T sum = T::make(1, 3) + T::make(1, 2);
  EXPECT_EQ(sum.value, 5);
  EXPECT_EQ(sum.timescale, 6);
  EXPECT_FALSE(sum.flags & T::kHasBeenRounded);

  // Host time (ns) minus a frame time on 600: the common scale is exact.
  const T host = T::fromNanoseconds(86'400'000'000'000 + 250'000'000);  // a day after boot
  const T frame = T::make(86'400 * 600, 600);
  const T gap = host - frame;
  EXPECT_EQ(gap, T::make(1, 4));
  EXPECT_EQ(gap.seconds(), 0.25);

  // 48 kHz audio against nanoseconds: no exact common scale fits 32 bits; rounded to ns.
  const T audio = T::make(1, 48'000) + T::fromNanoseconds(0);
  EXPECT_EQ(audio.timescale, 1'000'000'000);
  EXPECT_EQ(audio.value, 20'833);
  EXPECT_TRUE(audio.flags & T::kHasBeenRounded);
  EXPECT_EQ((T::make(3, 48'000) - T::make(1, 48'000)).value, 2);
}

TEST(MediaTime, OverflowAndSpecialOperands) {
  EXPECT_TRUE((T::make(kMax, 1) + T::make(1, 1)).isPositiveInfinity());
  EXPECT_TRUE((T::make(kMin, 1) - T::make(1, 1)).isNegativeInfinity());
  EXPECT_TRUE((T::make(kMax / 2, 1) + T::make(1, 1000)).isPositiveInfinity())
      << "overflow while changing scale";
  EXPECT_TRUE((T::positiveInfinity() + T::make(5, 1)).isPositiveInfinity());
  EXPECT_TRUE((T::make(5, 1) - T::negativeInfinity()).isPositiveInfinity());
  EXPECT_TRUE((T::make(5, 1) - T::positiveInfinity()).isNegativeInfinity());
  EXPECT_FALSE((T::positiveInfinity() + T::negativeInfinity()).isValid());
  EXPECT_FALSE((T::positiveInfinity() - T::positiveInfinity()).isValid());
  EXPECT_TRUE((T::positiveInfinity() - T::negativeInfinity()).isPositiveInfinity());
  EXPECT_FALSE((T::invalid() + T::make(1, 1)).isValid());
  EXPECT_TRUE((T::indefinite() - T::make(1, 1)).isIndefinite());
  T otherEpoch = T::make(1, 1);
  otherEpoch.epoch = 2;
  EXPECT_FALSE((otherEpoch - T::make(1, 1)).isValid());
}

TEST(MediaTime, FromSecondsAndConvertScale) {
  const T exact = T::fromSeconds(1.5, 600);
  EXPECT_EQ(exact.value, 900);
  EXPECT_FALSE(exact.flags & T::kHasBeenRounded);
  const T rounded = T::fromSeconds(0.1, 3);
  EXPECT_EQ(rounded.value, 0);
  EXPECT_TRUE(rounded.flags & T::kHasBeenRounded);
  EXPECT_EQ(T::fromSeconds(-0.5, 1).value, -1) << "halves away from zero";
  EXPECT_FALSE(T::fromSeconds(std::nan(""), 600).isValid());
  EXPECT_TRUE(T::fromSeconds(HUGE_VAL, 600).isPositiveInfinity());
  EXPECT_TRUE(T::fromSeconds(1e30, 1'000'000'000).isPositiveInfinity());
  EXPECT_TRUE(T::fromSeconds(-1e30, 1'000'000'000).isNegativeInfinity());
  EXPECT_FALSE(T::fromSeconds(1, 0).isValid());

  EXPECT_EQ(T::make(1, 3).convertScale(600).value, 200);
  EXPECT_EQ(T::make(2, 3).convertScale(1).value, 1);
  EXPECT_EQ(T::make(-1, 4).convertScale(2).value, -1);
  EXPECT_TRUE(T::make(kMax, 1).convertScale(2).isPositiveInfinity());
  EXPECT_TRUE(T::positiveInfinity().convertScale(600).isPositiveInfinity());
}

TEST(HostClock, MonotonicSecondsMatchingHostMediaTimes) {
  const double before = hostNow();
  const T mediaBefore = hostTimeNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const T mediaAfter = hostTimeNow();
  const double after = hostNow();
  EXPECT_GE(after - before, 0.019);
  EXPECT_GE(mediaBefore.seconds(), before);
  EXPECT_LE(mediaAfter.seconds(), after);
  EXPECT_LT(mediaBefore, mediaAfter);
  EXPECT_EQ(mediaAfter.timescale, T::kNanosecondTimescale);
}

}  // namespace
}  // namespace otter::platform
