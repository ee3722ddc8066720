#include "receiver/preliminary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rcv {
namespace {

TEST(PreliminaryWindow, IndexRulesByStoredCount) {
  struct Case {
    const char* name;
    int32_t stored;
    PreliminaryWindow expected;
  };
  constexpr Case cases[] = {
      // Below two rates nothing may be read at all.
      {"no rate", 0, {0, 0, 0, 0, 0}},
      {"one rate", 1, {0, 0, 0, 0, 0}},
      // The last stored rate is always left out.
      {"two rates: one used", 2, {1, 0, 1, 0, 0}},
      {"31: no trimming", 31, {30, 0, 30, 0, 29}},
      // n = 31, t = 3: mean and sd over 5..25, range 27 - 3.
      {"32: first trimmed count", 32, {31, 5, 21, 3, 27}},
      // Discovery's 17 plus all 63 preliminary rates.
      {"80: the largest count", 80, {79, 5, 69, 7, 71}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreliminaryWindow w = preliminary_window(c.stored);
    EXPECT_EQ(w.sorted_count, c.expected.sorted_count);
    EXPECT_EQ(w.stats_first, c.expected.stats_first);
    EXPECT_EQ(w.stats_count, c.expected.stats_count);
    EXPECT_EQ(w.range_low, c.expected.range_low);
    EXPECT_EQ(w.range_high, c.expected.range_high);
  }
}

// Stored rates count, count - 1, ..., 1 (so the left-out last one is the
// smallest), followed by a huge value that no statistic may ever see.
static RateSamples descending_rates(int32_t count) {
  RateSamples samples;
  samples.rates.fill(1e9);
  for (int32_t i = 0; i < count; ++i) samples.rates[i] = count - i;
  samples.count = count;
  return samples;
}

TEST(PreliminaryStatistics, TrimsAndLeavesTheLastStoredRateOut) {
  struct Case {
    const char* name;
    int32_t stored;
    double mean;
    double std_dev;  // NaN where a single rate is left
    double bin_width;
  };
  const Case cases[] = {
      // Sorted rates 2: one rate, sd 0/0, range 0 gives the fallback width.
      {"two rates", 2, 2.0, __builtin_nan(""), 20.0},
      // Sorted 2..31, range 29.
      {"31 rates", 31, 16.5, std::sqrt(30.0 * 31.0 / 12.0), 29.0 * 0.125},
      // Sorted 2..32; stats over 7..27; range 29 - 5.
      {"32 rates", 32, 17.0, std::sqrt(21.0 * 22.0 / 12.0), 3.0},
      // Sorted 2..80; stats over 7..75; range 73 - 9.
      {"80 rates", 80, 41.0, std::sqrt(69.0 * 70.0 / 12.0), 8.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateSamples samples = descending_rates(c.stored);
    const PreliminaryResult r = preliminary_statistics(samples);
    EXPECT_DOUBLE_EQ(r.mean_rate, c.mean);
    if (std::isnan(c.std_dev)) {
      EXPECT_TRUE(std::isnan(r.std_dev));
    } else {
      EXPECT_NEAR(r.std_dev, c.std_dev, 1e-9);
    }
    EXPECT_DOUBLE_EQ(r.bin_width, c.bin_width);
    EXPECT_EQ(samples.sorted[0], 2.0);
    EXPECT_EQ(samples.sorted[c.stored - 2], c.stored);
    EXPECT_EQ(samples.count, c.stored);
  }
}

TEST(BinWidthForRange, QuarterBelowOneEighthAboveFallbackAtZero) {
  struct Case {
    const char* name;
    double range;
    double expected;
  };
  constexpr Case cases[] = {
      {"small range: a quarter", 0.8, 0.2},
      {"exactly 1 takes an eighth", 1.0, 0.125},
      {"large range: an eighth", 40.0, 5.0},
      {"zero range falls back", 0.0, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(bin_width_for_range(c.range), c.expected);
  }
}

TEST(QuickTermination, LowNoiseOrRequest) {
  struct Case {
    const char* name;
    double cov;
    bool requested;
    bool expected;
  };
  constexpr Case cases[] = {
      {"low noise", 0.049, false, true},
      {"exactly 0.05 goes on", 0.05, false, false},
      {"noisy", 0.3, false, false},
      // Two rates give an sd of NaN: never low noise.
      {"NaN goes on", __builtin_nan(""), false, false},
      {"-Q whatever the noise", 0.3, true, true},
      {"-Q with NaN", __builtin_nan(""), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quick_termination_due(c.cov, c.requested), c.expected);
  }
  EXPECT_STREQ(quick_termination_reason(true),
               " - Requested Quick Termination");
  EXPECT_STREQ(quick_termination_reason(false),
               "`Quick Termination' - Sufficiently low measurement noise");
}

TEST(RangeAround, OneBinWidthAroundTheCentre) {
  const CapacityRange r = range_around(100.0, 5.0);
  EXPECT_DOUBLE_EQ(r.low, 97.5);
  EXPECT_DOUBLE_EQ(r.high, 102.5);
}

TEST(TrainDispersion, FromPacketOneToPacketN) {
  TrainTimes times;
  // Packet 0 is far off: it must not enter the dispersion.
  times.at = {{5, 0}, {10, 100}, {10, 350}, {11, 50}};
  EXPECT_DOUBLE_EQ(train_dispersion_usec(times, 3), 999950.0);
  EXPECT_DOUBLE_EQ(train_dispersion_usec(times, 2), 250.0);
  // Too few slots for the length: nothing is read.
  EXPECT_DOUBLE_EQ(train_dispersion_usec(times, 4), 0.0);
}

}  // namespace
}  // namespace rcv
