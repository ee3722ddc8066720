#include "receiver/preliminary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>

#include "common/protocol.h"
#include "receiver/measure.h"
#include "receiver/train.h"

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

TEST(QuickTermination, FullRunGoesOnUnlessRequested) {
  struct Case {
    const char* name;
    double cov;
    bool requested;
    bool full;
    bool ends;
  };
  constexpr Case cases[] = {
      {"low noise ends a default run", 0.01, false, false, true},
      {"low noise with --full goes on", 0.01, false, true, false},
      {"-Q wins over --full", 0.01, true, true, true},
      {"-Q and --full, noisy", 0.3, true, true, true},
      {"noisy goes on either way", 0.3, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_ends_early(c.cov, c.requested, c.full), c.ends);
  }
}

TEST(RangeAround, OneBinWidthAroundTheCentre) {
  const CapacityRange r = range_around(100.0, 5.0);
  EXPECT_DOUBLE_EQ(r.low, 97.5);
  EXPECT_DOUBLE_EQ(r.high, 102.5);
}

TEST(TrainDispersion, FromPacketOneToPacketN) {
  TrainTimes times;
  // Packet 0 is far off: it must not enter the dispersion.
  times.at = {{5, 0}, {10, 100000}, {10, 350000}, {11, 50000}};
  EXPECT_DOUBLE_EQ(train_dispersion_usec(times, 3), 999950.0);
  EXPECT_DOUBLE_EQ(train_dispersion_usec(times, 2), 250.0);
  // Too few slots for the length: nothing is read.
  EXPECT_DOUBLE_EQ(train_dispersion_usec(times, 4), 0.0);
}

// The slots of a train of length n whose packets of ip_bytes reach the
// receiving host back to back at rate_mbps, the first one offset_nsec into
// a second, as the receive path stores their kernel stamps.
TrainTimes stamped_train(int32_t n, int32_t ip_bytes, double rate_mbps,
                         int64_t offset_nsec) {
  const double gap_nsec = ip_bytes * 8 * 1000.0 / rate_mbps;
  TrainTimes times;
  times.at.resize(static_cast<size_t>(n) + 1);
  for (int32_t k = 0; k <= n; ++k) {
    const int64_t at = offset_nsec + std::llround(k * gap_nsec);
    const timespec kernel{1000 + at / 1000000000, at % 1000000000};
    // The receive returns a few microseconds after the stamp.
    const int64_t returned_usec = at / 1000 + 3;
    times.at[k] =
        choose_arrival_time(&kernel, proto::Timestamp{999, 0},
                            proto::Timestamp{1000 + returned_usec / 1000000,
                                             returned_usec % 1000000});
  }
  return times;
}

TEST(TrainDispersion, ResolvesTheGapsOfFastPaths) {
  // One microsecond is 8% of a 1488-byte pair at 1000 Mbit/s (11.9 us) and
  // 10% of a 600-byte pair at 500: whole microseconds read such a pair as
  // 11 or 12 us, 1082 or 992 Mbit/s. The stamps' nanoseconds must carry
  // through to the rate, wherever in a microsecond the train begins.
  struct Case {
    const char* name;
    int32_t n;
    int32_t ip_bytes;
    double rate_mbps;
  };
  constexpr Case cases[] = {
      {"1488 B pair at 1000", 2, 1488, 1000.0},
      {"1488 B pair at 500", 2, 1488, 500.0},
      {"1000 B pair at 1000", 2, 1000, 1000.0},
      {"600 B pair at 1000", 2, 600, 1000.0},
      {"600 B pair at 500", 2, 600, 500.0},
      {"1488 B train of 10 at 1000", 10, 1488, 1000.0},
      {"1488 B train of 48 at 500", 48, 1488, 500.0},
  };
  for (const Case& c : cases) {
    for (const int64_t offset_nsec : {0, 350, 999}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << offset_nsec
                                      << " ns into the first microsecond");
      const TrainTimes times =
          stamped_train(c.n, c.ip_bytes, c.rate_mbps, offset_nsec);
      const double rate =
          (c.n - 1) * c.ip_bytes * 8 / train_dispersion_usec(times, c.n);
      // Only the stamps' rounding to the nanosecond is left.
      EXPECT_NEAR(rate, c.rate_mbps, c.rate_mbps * 0.001);
    }
  }
}

TEST(TrainDispersion, PairOfAGigabitWire) {
  // Packets 1 and 2 of 1488 bytes stamped 11.92 us apart.
  TrainTimes times;
  const proto::Timestamp request{999, 0};
  const timespec first{1000, 400};
  const timespec second{1000, 12320};
  times.at.resize(3);
  times.at[1] = choose_arrival_time(&first, request, {1000, 3});
  times.at[2] = choose_arrival_time(&second, request, {1000, 15});
  EXPECT_NEAR(11904.0 / train_dispersion_usec(times, 2), 998.66, 0.01);

  // Without kernel stamps the arrivals are the clock's microseconds, and
  // so is the dispersion.
  times.at[1] = choose_arrival_time(nullptr, request, {1000, 3});
  times.at[2] = choose_arrival_time(nullptr, request, {1000, 15});
  EXPECT_EQ(train_dispersion_usec(times, 2), 12.0);
}

}  // namespace
}  // namespace rcv
