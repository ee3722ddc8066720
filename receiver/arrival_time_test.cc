/*
 * Checks the arrival differences against fixed values and against the microsecond clock's own
 * difference, then the two conversions field by field. The cases cover second boundaries, reversed
 * order and large epochs.
 */
#include "receiver/arrival_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "common/protocol.h"

namespace rcv {
namespace {

// The case across a second has a negative nanosecond part that the whole second must outweigh;
// swapping its arrivals must flip only the sign.
TEST(ArrivalDiff, MicrosecondsWithTheNanosecondsAsFraction) {
  struct Case {
    const char* name;
    ArrivalTime a;
    ArrivalTime b;
    double expected;
  };
  constexpr Case cases[] = {
      {"a gigabit pair", {1000, 400}, {1000, 12320}, 11.92},
      {"across a second", {10, 999999500}, {11, 500}, 1.0},
      {"equal", {5, 5}, {5, 5}, 0.0},
      {"b earlier is negative", {11, 500}, {10, 999999500}, -1.0},
      {"one nanosecond", {7, 0}, {7, 1}, 0.001},
      // A double of the epoch's nanoseconds would lose them; the integer
      // difference keeps them.
      {"large epochs", {4000000000LL, 1}, {4000000000LL, 2}, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Expected values such as 11.92 have no exact double, so a few units in the last place are
    // allowed.
    EXPECT_DOUBLE_EQ(arrival_diff_usec(c.a, c.b), c.expected);
  }
}

TEST(ArrivalDiff, ClockReadingsGiveTheirMicrosecondDifference) {
  // Where the kernel gave no stamp, dispersions stay exactly what the
  // microsecond clock gives.
  constexpr proto::Timestamp readings[][2] = {
      {{10, 999999}, {11, 1}},
      {{100, 500000}, {100, 500012}},
      {{11, 1}, {10, 999999}},
      {{4000000000LL, 1}, {4000000001LL, 999999}},
  };
  for (const auto& r : readings) {
    // Exact equality, unlike the table above: both paths must yield the same double.
    EXPECT_EQ(
        arrival_diff_usec(arrival_from_clock(r[0]), arrival_from_clock(r[1])),
        proto::time_diff_usec(r[0], r[1]));
  }
}

TEST(ArrivalFrom, KernelStampAndClockReading) {
  const ArrivalTime kernel = arrival_from_kernel(timespec{1000, 999999999});
  EXPECT_EQ(kernel.sec, 1000);
  EXPECT_EQ(kernel.nsec, 999999999);
  const ArrivalTime clock = arrival_from_clock(proto::Timestamp{1000, 999999});
  EXPECT_EQ(clock.sec, 1000);
  // 999999 usec becomes 999999000 nsec, the last three digits staying zero.
  EXPECT_EQ(clock.nsec, 999999000);
}

}  // namespace
}  // namespace rcv
