#include "receiver/coalescence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/protocol.h"

namespace rcv {
namespace {

constexpr int64_t START_USEC = 1000 * 1000000LL;

ArrivalTime stamp(int64_t usec) {
  return arrival_from_clock(proto::Timestamp{usec / 1000000, usec % 1000000});
}

// Arrival times of a train of length n whose gap before packet j is
// gaps_usec[j - 1]; gaps past the list's end repeat its last value.
TrainTimes arrivals(int32_t n, std::initializer_list<int64_t> gaps_usec) {
  const std::vector<int64_t> gaps(gaps_usec);
  TrainTimes times;
  times.at.resize(n + 1);
  int64_t now = START_USEC;
  for (int32_t j = 0; j <= n; ++j) {
    if (j > 0) now += gaps[std::min<size_t>(j - 1, gaps.size() - 1)];
    times.at[j] = stamp(now);
  }
  return times;
}

// A train of length n with gaps of small_usec, except a gap of big_usec
// before every packet listed in jumps_at.
TrainTimes bursts(int32_t n, int64_t small_usec, int64_t big_usec,
                  std::initializer_list<int32_t> jumps_at) {
  TrainTimes times;
  times.at.resize(n + 1);
  int64_t now = START_USEC;
  for (int32_t j = 0; j <= n; ++j) {
    if (j > 0) {
      bool jump = false;
      for (int32_t p : jumps_at) jump = jump || p == j;
      now += jump ? big_usec : small_usec;
    }
    times.at[j] = stamp(now);
  }
  return times;
}

TEST(CheckCoalescence, CountsSmallGapsBeforePackets2ToNMinus1) {
  // Latency 10 us: a small gap is at most 25 us.
  struct Case {
    const char* name;
    int32_t n;
    // Gaps before packets 1..n.
    std::initializer_list<int64_t> gaps;
    int expected;
  };
  const Case cases[] = {
      {"a pair examines no gap", 2, {0, 0}, 0},
      {"seven small of eight gaps is more than 0.6 x 10",
       10,
       {900, 5, 5, 5, 5, 5, 5, 5, 900, 900},
       1},
      {"six small of eight is not",
       10,
       {900, 5, 5, 5, 5, 5, 5, 900, 900, 900},
       0},
      {"gaps before packet 1 and packet n are not counted",
       10,
       {1, 5, 5, 5, 5, 5, 5, 900, 900, 1},
       0},
      {"a gap of exactly 2.5 x latency is small",
       10,
       {900, 25, 25, 25, 25, 25, 25, 25, 900, 900},
       1},
      {"just above 2.5 x latency is not",
       10,
       {900, 26, 26, 26, 26, 26, 26, 26, 900, 900},
       0},
      {"even spacing of a fast path", 48, {3}, 1},
      {"even spacing of a slow path", 48, {120}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_coalescence(arrivals(c.n, c.gaps), c.n, 10.0), c.expected);
  }
}

TEST(CheckCoalescence, ShortTimesArrayIsNotRead) {
  TrainTimes times = arrivals(5, {1});
  EXPECT_EQ(check_coalescence(times, 48, 10.0), 0);
}

std::vector<int32_t> jump_positions(const TrainTimes& times, int32_t n,
                                    int32_t latency) {
  JumpList jumps;
  find_jumps(times, n, latency, jumps);
  return std::vector<int32_t>(jumps.at.begin(), jumps.at.begin() + jumps.count);
}

TEST(FindJumps, BurstsEndAtLargeGaps) {
  struct Case {
    const char* name;
    TrainTimes times;
    int32_t latency;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"even arrivals: position 1 alone", arrivals(200, {10}), 10, {1}},
      {"one jump", bursts(200, 2, 500, {7}), 10, {1, 7}},
      {"jumps at 7 and 13", bursts(200, 2, 500, {7, 13}), 10, {1, 7, 13}},
      // The fifth gap after a jump is never looked at, however large.
      {"no jump within five gaps of the last",
       bursts(60, 2, 500, {7, 12, 20}),
       10,
       {1, 7, 20}},
      {"positions 2 to 6 are never jumps", bursts(60, 2, 500, {3, 6}), 10, {1}},
      {"latency 0: every sixth position",
       arrivals(40, {0}),
       0,
       {1, 7, 13, 19, 25, 31, 37}},
      // k = 6 at position 7: 1.5 x 6 x 10 = 90 us.
      {"a gap equal to 1.5 x k x latency is a jump",
       bursts(30, 2, 90, {7}),
       10,
       {1, 7}},
      {"just below 1.5 x k x latency is not", bursts(30, 2, 89, {7}), 10, {1}},
      // k = 7 at position 8 after a small gap at 7: 1.5 x 7 x 10 = 105.
      {"the bar rises with the burst", bursts(30, 2, 100, {8}), 10, {1}},
      {"the gap before packet n is not examined",
       bursts(30, 2, 900, {30}),
       10,
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.times.at.size()) - 1;
    EXPECT_EQ(jump_positions(c.times, n, c.latency), c.expected);
  }
}

TEST(FindJumps, ShortTimesArrayYieldsPositionOneAlone) {
  EXPECT_EQ(jump_positions(arrivals(10, {0}), 200, 0), std::vector<int32_t>{1});
}

TEST(WholeTrainRate, CountsNMinus2PacketsFromPacket1ToN) {
  // 200 packets 100 us apart: 198 x 12000 bits over 199 x 100 us.
  EXPECT_DOUBLE_EQ(whole_train_rate(arrivals(200, {100}), 200),
                   198 * 12000.0 / 19900.0);
  // Packet 0's arrival does not enter.
  EXPECT_DOUBLE_EQ(whole_train_rate(arrivals(20, {5000000, 100}), 20),
                   18 * 12000.0 / 1900.0);
  EXPECT_EQ(whole_train_rate(arrivals(20, {0}), 20), 0.0);
}

TEST(WholeTrainRate, KeepsTheStampsNanoseconds) {
  // 1500-byte packets at 1000 Mbit/s leave 12 us apart; stamped 11.92 us
  // apart from 0.4 us into a second, their microseconds alone would give
  // 226 or 227 us from packet 1 to packet 20 instead of 226.48.
  TrainTimes times;
  times.at.resize(21);
  for (int32_t j = 0; j <= 20; ++j) {
    times.at[j] = ArrivalTime{1000, 400 + j * 11920};
  }
  EXPECT_NEAR(whole_train_rate(times, 20), 18 * 12000.0 / 226.48, 1e-9);
}

// The rates segment_rates keeps from the jumps of times, measured against
// whole_rate (the train's own whole rate when negative).
std::vector<double> segments(const TrainTimes& times, int32_t latency,
                             double whole_rate = -1.0) {
  const int32_t n = static_cast<int32_t>(times.at.size()) - 1;
  JumpList jumps;
  find_jumps(times, n, latency, jumps);
  SegmentRates out;
  segment_rates(times, jumps,
                whole_rate < 0.0 ? whole_train_rate(times, n) : whole_rate,
                out);
  return std::vector<double>(out.rates.begin(), out.rates.begin() + out.count);
}

TEST(SegmentRates, OneCandidateBetweenEachPairOfJumps) {
  // A whole rate of 1 Mbps lets every candidate through.
  const TrainTimes two_jumps = bursts(200, 2, 500, {7, 13});
  const std::vector<double> rates = segments(two_jumps, 10, 1.0);
  ASSERT_EQ(rates.size(), 1u);
  // 5 x 12000 bits (b - a - 1 packets) over D(7, 13) = 5 x 2 + 500 us.
  EXPECT_DOUBLE_EQ(
      rates[0],
      5 * 12000.0 / arrival_diff_usec(two_jumps.at[7], two_jumps.at[13]));
  EXPECT_DOUBLE_EQ(rates[0], 60000.0 / 510.0);

  EXPECT_TRUE(segments(bursts(200, 2, 500, {7}), 10, 1.0).empty())
      << "one jump gives no segment";
  EXPECT_TRUE(segments(arrivals(200, {10}), 10, 1.0).empty())
      << "even arrivals give no segment";
  EXPECT_EQ(segments(bursts(200, 2, 500, {7, 13, 40}), 10, 1.0).size(), 2u)
      << "the part after the last jump gives none";
}

TEST(SegmentRates, BurstsOfASlowPathAreMeasuredBetweenTheirStarts) {
  // Bursts of 10 packets every 1000 us: each segment is 9 x 12000 bits over
  // 1000 us = 108 Mbps, above 0.9 of the whole train's 118.8 Mbps.
  TrainTimes times;
  times.at.resize(201);
  for (int32_t j = 0; j <= 200; ++j)
    times.at[j] = stamp(START_USEC + (j / 10) * 1000);
  const std::vector<double> rates = segments(times, 10);
  EXPECT_EQ(rates, std::vector<double>(18, 108.0));
}

TEST(SegmentRates, AcceptsAtNinetyPercentOfTheWholeRate) {
  // D(7, 13) = 5 x 20 + 500 = 600 us: the candidate is exactly 100 Mbps.
  const TrainTimes times = bursts(200, 20, 500, {7, 13});
  // The whole rate whose 0.9 share is exactly 100.
  double at_bar = 100.0 / 0.9;
  while (0.9 * at_bar > 100.0) at_bar = std::nextafter(at_bar, 0.0);
  while (0.9 * at_bar < 100.0) at_bar = std::nextafter(at_bar, 1000.0);
  ASSERT_EQ(0.9 * at_bar, 100.0);
  struct Case {
    const char* name;
    double whole_rate;
    size_t expected;
  };
  const Case cases[] = {
      {"exactly 0.9 x the whole rate is kept", at_bar, 1},
      {"below 0.9 x is dropped", at_bar * 1.000001, 0},
      {"no positive whole rate keeps nothing", 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segments(times, 10, c.whole_rate).size(), c.expected);
  }
}

TEST(SegmentRates, SameTimeSegmentGivesNoEstimateButMovesOn) {
  // Jumps at 7, 13, 19; packets 13..19 carry packet 13's time.
  TrainTimes times = bursts(200, 2, 500, {7, 13, 19});
  for (int32_t j = 14; j <= 19; ++j) times.at[j] = times.at[13];
  JumpList jumps;
  jumps.at[0] = 1;
  jumps.at[1] = 7;
  jumps.at[2] = 13;
  jumps.at[3] = 19;
  jumps.count = 4;
  SegmentRates out;
  segment_rates(times, jumps, 1.0, out);
  ASSERT_EQ(out.count, 1);
  EXPECT_DOUBLE_EQ(out.rates[0], 60000.0 / 510.0);
}

TEST(SegmentRates, NoWholeTrainTimeNoSegments) {
  // Every packet stamped alike, latency 0: jumps at 7, 13, ... but D = 0.
  const TrainTimes times = arrivals(200, {0});
  EXPECT_EQ(whole_train_rate(times, 200), 0.0);
  EXPECT_TRUE(segments(times, 0).empty());
}

TEST(EstimateStore, KeepsThreeHundredAndDropsTheRest) {
  // Latency 0 and 100 us before every sixth packet from 7 on: 33 jumps and
  // 32 segments of 600 Mbps; the long gap before packet 200 keeps the
  // whole rate low enough for all of them to pass.
  TrainTimes times;
  times.at.resize(201);
  int64_t now = START_USEC;
  for (int32_t j = 0; j <= 200; ++j) {
    if (j == 200)
      now += 10000;
    else if (j >= 7 && (j - 7) % 6 == 0)
      now += 100;
    times.at[j] = stamp(now);
  }
  EstimateStore store;
  for (int32_t train = 0; train < COALESCENCE_TRAINS; ++train) {
    const std::vector<double> rates = segments(times, 0);
    ASSERT_EQ(rates.size(), 32u);
    for (double r : rates) store_estimate(store, r);
  }
  EXPECT_EQ(store.count, MAX_COALESCENCE_ESTIMATES);
  EXPECT_FALSE(store_estimate(store, 1.0));
  EXPECT_EQ(store.count, MAX_COALESCENCE_ESTIMATES);
  EXPECT_EQ(store.rates.back(), 600.0);
}

TEST(ShortenOrGiveUp, EveryTrainFailing) {
  int32_t length = COALESCENCE_TRAIN_LEN;
  std::vector<int32_t> tried;
  bool gave_up = false;
  for (int32_t t = 0; t < COALESCENCE_TRAINS && !gave_up; ++t) {
    tried.push_back(length);
    gave_up = shorten_or_give_up(length, 0);
  }
  EXPECT_TRUE(gave_up);
  EXPECT_EQ(tried, (std::vector<int32_t>{200, 180, 160, 140, 120, 100}));
}

TEST(ShortenOrGiveUp, AtItsBounds) {
  struct Case {
    const char* name;
    int32_t length;
    int32_t estimates;
    bool gives_up;
    int32_t next_length;
  };
  constexpr Case cases[] = {
      {"first train, no estimates", 200, 0, false, 180},
      {"120 is above 119", 120, 0, false, 100},
      {"100 with 4 estimates", 100, 4, true, 100},
      {"100 with 5 estimates", 100, 5, false, 80},
      {"40 with many estimates", 40, 100, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t length = c.length;
    EXPECT_EQ(shorten_or_give_up(length, c.estimates), c.gives_up);
    EXPECT_EQ(length, c.next_length);
  }
}

TEST(PercentileRange, NeighboursAtNinetyPercent) {
  // Estimates 1, 2, ..., count, sorted; the expected values are the
  // 1-based ranks of low and high.
  struct Case {
    const char* name;
    int32_t count;
    double low;
    double high;
  };
  constexpr Case cases[] = {
      {"two: smaller and larger", 2, 1, 2},
      {"ten: 9th and 10th", 10, 9, 10},
      {"eleven: still 9th and 10th", 11, 9, 10},
      {"twenty: 18th and 19th", 20, 18, 19},
      {"a full store", 300, 270, 271},
  };
  std::vector<double> sorted(MAX_COALESCENCE_ESTIMATES);
  for (size_t i = 0; i < sorted.size(); ++i)
    sorted[i] = static_cast<double>(i + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EstimateRange range = percentile_range(sorted, c.count);
    EXPECT_EQ(range.low, c.low);
    EXPECT_EQ(range.high, c.high);
  }
}

}  // namespace
}  // namespace rcv
