#include "receiver/coalescence.h"

#include <cstdio>

#include "common/protocol.h"
#include "receiver/arrival_time.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/report.h"
#include "receiver/session_end.h"
#include "receiver/state.h"
#include "receiver/stats.h"

namespace rcv {

// A gap this many latencies wide or less is one a coalescing interface
// leaves between packets it hands over together.
constexpr double SMALL_GAP_LATENCIES = 2.5;
// Coalescence is declared when more small gaps than this share of the
// train's length are seen.
constexpr double SMALL_GAP_SHARE = 0.6;
// A burst is at least this many packets; no jump is looked for before.
constexpr int32_t MIN_BURST_PACKETS = 6;
// A gap ends a burst when it reaches this many latencies per packet of it.
constexpr double JUMP_FACTOR = 1.5;
// A segment rate below this share of the whole-train rate is a burst cut
// by a late packet, not the path's rate.
constexpr double SEGMENT_ACCEPTANCE = 0.9;
// The final range sits at this quantile of the sorted estimates.
constexpr double FINAL_QUANTILE = 0.9;
// A failed train no longer than this, with no more estimates than
// GIVE_UP_ESTIMATES, ends the test: the trains left are too short to add
// enough.
constexpr int32_t GIVE_UP_LENGTH = 119;
constexpr int32_t GIVE_UP_ESTIMATES = 4;

static bool has_slots(const TrainTimes& times, int32_t n) {
  return n >= 0 && times.at.size() >= static_cast<size_t>(n) + 1;
}

int check_coalescence(const TrainTimes& times, int32_t n, double latency_usec) {
  if (n < 3 || !has_slots(times, n)) return 0;
  // The gap before packet 1 may hold the wait for the first interrupt and
  // the gap before packet n the end of the train; neither tells bursts.
  int32_t small_gaps = 0;
  for (int32_t j = 2; j <= n - 1; ++j) {
    const double gap = arrival_diff_usec(times.at[j - 1], times.at[j]);
    if (gap <= SMALL_GAP_LATENCIES * latency_usec) ++small_gaps;
  }
  return small_gaps > SMALL_GAP_SHARE * n ? 1 : 0;
}

void find_jumps(const TrainTimes& times, int32_t n, int32_t latency_usec,
                JumpList& jumps) {
  jumps.at[0] = 1;
  jumps.count = 1;
  if (!has_slots(times, n)) return;
  const int32_t last = n < COALESCENCE_TRAIN_LEN ? n : COALESCENCE_TRAIN_LEN;
  int32_t burst = 1;
  for (int32_t j = 2; j <= last - 1; ++j) {
    if (burst < MIN_BURST_PACKETS) {
      ++burst;
      continue;
    }
    const double gap = arrival_diff_usec(times.at[j - 1], times.at[j]);
    if (burst * JUMP_FACTOR * latency_usec > gap) {
      ++burst;
      continue;
    }
    // A burst is at least MIN_BURST_PACKETS long, so the list never fills.
    if (jumps.count < static_cast<int32_t>(jumps.at.size())) {
      jumps.at[jumps.count++] = j;
    }
    burst = 1;
  }
}

double whole_train_rate(const TrainTimes& times, int32_t n) {
  if (n < 2 || !has_slots(times, n)) return 0.0;
  const double span_usec = arrival_diff_usec(times.at[1], times.at[n]);
  if (span_usec <= 0.0) return 0.0;
  // n - 2 packets of bits over n - 1 gaps: one packet fewer than the
  // gaps, which lowers the segment threshold a little.
  return (static_cast<double>(n) * COALESCENCE_PACKET_BITS -
          2.0 * COALESCENCE_PACKET_BITS) /
         span_usec;
}

void segment_rates(const TrainTimes& times, const JumpList& jumps,
                   double whole_rate_mbps, SegmentRates& out) {
  out.count = 0;
  if (jumps.count < 3 || !(whole_rate_mbps > 0.0)) return;
  const double threshold = SEGMENT_ACCEPTANCE * whole_rate_mbps;
  int32_t a = jumps.at[1];
  for (int32_t e = 2; e < jumps.count; ++e) {
    const int32_t b = jumps.at[e];
    if (b < 0 || static_cast<size_t>(b) >= times.at.size()) break;
    const double span_usec = arrival_diff_usec(times.at[a], times.at[b]);
    // Same-time or backward arrivals would make an infinite or negative
    // rate; such a segment measures nothing.
    if (span_usec > 0.0) {
      const double rate = (b - a - 1) *
                          static_cast<double>(COALESCENCE_PACKET_BITS) /
                          span_usec;
      if (rate >= threshold &&
          out.count < static_cast<int32_t>(out.rates.size())) {
        out.rates[out.count++] = rate;
      }
    }
    a = b;
  }
}

bool store_estimate(EstimateStore& store, double rate_mbps) {
  // Ten trains of 200 can yield up to 320 estimates; the ones past the
  // store's end are dropped, which moves the 0.9 quantile by a few places
  // at most.
  if (store.count >= static_cast<int32_t>(store.rates.size())) return false;
  store.rates[store.count++] = rate_mbps;
  return true;
}

bool shorten_or_give_up(int32_t& length, int32_t estimate_count) {
  if (length <= GIVE_UP_LENGTH && estimate_count <= GIVE_UP_ESTIMATES) {
    return true;
  }
  length -= COALESCENCE_LEN_STEP;
  return false;
}

EstimateRange percentile_range(std::span<const double> sorted, int32_t count) {
  EstimateRange range;
  if (count < 2 || sorted.size() < static_cast<size_t>(count)) return range;
  const auto i = static_cast<int32_t>(count * FINAL_QUANTILE);
  range.low = sorted[i - 1];
  range.high = sorted[i];
  return range;
}

// Formats text into the line buffer and writes it to stream alone: these
// lines reach the screen at every output level.
static void write_line(FILE* stream, const char* text) {
  snprintf(line_buffer.data(), line_buffer.size(), "%s", text);
  emit_line(stream);
}

static constexpr const char* INSUFFICIENT =
    "Insufficient number of packet dispersion estimates.\n";
static constexpr const char* PROBABLY_GIGABIT = "Probably a 1000Mbps path.\n";

[[noreturn]] static void give_up() {
  write_line(screen, INSUFFICIENT);
  write_line(log_file, INSUFFICIENT);
  write_line(screen, PROBABLY_GIGABIT);
  write_line(log_file, PROBABLY_GIGABIT);
  terminate_session(-1);
}

[[noreturn]] static void too_few_estimates(int32_t count) {
  snprintf(line_buffer.data(), line_buffer.size(),
           "Insufficient number %d of packet dispersion estimates.\n", count);
  emit_line(screen);
  write_line(log_file, INSUFFICIENT);
  write_line(screen, PROBABLY_GIGABIT);
  write_line(log_file, PROBABLY_GIGABIT);
  terminate_session(-1);
}

static void evaluate_train(const TrainTimes& times, int32_t n,
                           int32_t latency_usec, EstimateStore& store) {
  JumpList jumps;
  find_jumps(times, n, latency_usec, jumps);
  SegmentRates rates;
  segment_rates(times, jumps, whole_train_rate(times, n), rates);
  for (int32_t i = 0; i < rates.count; ++i) {
    store_estimate(store, rates.rates[i]);
    say_rate(Level::VERBOSE, rates.rates[i]);
    say(Level::VERBOSE, "\n\t");
  }
  say(Level::VERBOSE, "Number of jump detected = %d\n", jumps.count);
}

void coalescence_test(int32_t packet_size, TrainSession& session,
                      int32_t latency_usec) {
  say(Level::VERBOSE,
      "Test with Interrupt Coalesence\n  %d Trains of length: %d \n",
      COALESCENCE_TRAINS, COALESCENCE_TRAIN_LEN);
  EstimateStore store;
  int32_t length = COALESCENCE_TRAIN_LEN;
  progress_stage(Stage::COALESCENCE, COALESCENCE_TRAINS, 0);
  for (int32_t t = 0; t < COALESCENCE_TRAINS; ++t) {
    say(Level::VERBOSE, "  Train id: %d -> \n\t", t);
    // Both orders go before every train: the length may have changed since
    // a train that was refused, which is then given up, not repeated.
    send_train_order(session, proto::SET_TRAIN_LEN, length);
    send_train_order(session, proto::SET_PACKET_SIZE, packet_size);
    if (recv_train(length, session) == TRAIN_BAD) {
      say(Level::VERBOSE, "Reducing train size to %d\n",
          length - COALESCENCE_LEN_STEP);
      if (shorten_or_give_up(length, store.count)) give_up();
      continue;
    }
    evaluate_train(session.times, length, latency_usec, store);
  }
  if (store.count < 2) too_few_estimates(store.count);
  std::array<double, MAX_COALESCENCE_ESTIMATES> sorted{};
  sort_ascending(std::span<const double>(store.rates.data(), store.count),
                 sorted, store.count);
  const EstimateRange range = percentile_range(sorted, store.count);
  run_record.method = Method::COALESCENCE_TEST;
  print_final_estimate(range.low, range.high);
  terminate_session(0);
}

}  // namespace rcv
