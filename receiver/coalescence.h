// Interrupt coalescence at the receiving host: its detection on one train
// and the test with long trains that replaces the normal stages.
#ifndef VANTOREL_RECEIVER_COALESCENCE_H_
#define VANTOREL_RECEIVER_COALESCENCE_H_

#include <array>
#include <cstdint>
#include <span>

#include "receiver/train.h"

namespace rcv {

// Trains the test requests, and the length of its first train in packets.
constexpr int32_t COALESCENCE_TRAINS = 10;
constexpr int32_t COALESCENCE_TRAIN_LEN = 200;
// Packets a failed train takes off every later train.
constexpr int32_t COALESCENCE_LEN_STEP = 20;
// Bits every rate of the test counts per packet: a 1500-byte packet,
// whatever the packet size in use.
constexpr int32_t COALESCENCE_PACKET_BITS = 12000;
// Capacity of the estimate store of one test.
constexpr int32_t MAX_COALESCENCE_ESTIMATES = 300;

// Positions of one train where a burst begins: entry 0 is always position 1,
// then the position j of every gap that ends a burst. The count is the
// number of jumps found plus 1.
struct JumpList {
  std::array<int32_t, COALESCENCE_TRAIN_LEN> at{};
  int32_t count = 0;
};

// Segment rates (Mbps) of one train that passed the acceptance threshold.
struct SegmentRates {
  std::array<double, COALESCENCE_TRAIN_LEN> rates{};
  int32_t count = 0;
};

// Every estimate (Mbps) the test has kept so far.
struct EstimateStore {
  std::array<double, MAX_COALESCENCE_ESTIMATES> rates{};
  int32_t count = 0;
};

// The two neighbouring estimates that bound the final range, in Mbps.
struct EstimateRange {
  double low = 0.0;
  double high = 0.0;
};

// 1 when the arrival gaps of the train of length n (times.at[0..n]) show
// interrupt coalescence for a receive latency of latency_usec, else 0.
// A train with fewer than n+1 slots is not examined and gives 0.
int check_coalescence(const TrainTimes& times, int32_t n, double latency_usec);

// Finds the bursts of a train of length n (n <= COALESCENCE_TRAIN_LEN) in
// the gaps before packets 2..n-1 for a receive latency of latency_usec, and
// fills jumps. A train with fewer than n+1 slots yields position 1 alone.
void find_jumps(const TrainTimes& times, int32_t n, int32_t latency_usec,
                JumpList& jumps);

// The rate (Mbps) of the whole train of length n: n-2 packets of 12000 bits
// over the time from packet 1 to packet n. 0.0 when that time is not
// positive, so that no segment can be measured against it.
double whole_train_rate(const TrainTimes& times, int32_t n);

// Fills out with the rates between consecutive jumps (from the first jump
// on) that reach 0.9 x whole_rate_mbps. A segment whose packets share one
// arrival time (or run backwards) gives no rate; nothing is kept when
// whole_rate_mbps is not positive.
void segment_rates(const TrainTimes& times, const JumpList& jumps,
                   double whole_rate_mbps, SegmentRates& out);

// Appends rate_mbps to store. Returns false, and keeps nothing, when the
// store is full.
bool store_estimate(EstimateStore& store, double rate_mbps);

// After a failed train of length: true when the test gives up (the train
// was at most 119 packets and at most 4 estimates are kept); otherwise
// shortens length by 20 for every later train and returns false.
bool shorten_or_give_up(int32_t& length, int32_t estimate_count);

// The final range from sorted (ascending) estimates, count >= 2: the
// estimates just below and at index count x 0.9, truncated.
EstimateRange percentile_range(std::span<const double> sorted, int32_t count);

// Measures with ten long trains of the run's exchange, estimates the
// capacity from the bursts and ends the run (status 0 after a final
// estimate, 255 with too few).
[[noreturn]] void coalescence_test(int32_t packet_size, TrainSession& session,
                                   int32_t latency_usec);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_COALESCENCE_H_
