// The coalescence check, the burst search and the segment rates over any
// array of arrival times and any train length and receive latency.
//
// Input: 4 bytes of latency in microseconds (signed, big-endian), 2 bytes of
// train length (signed), 1 byte of layout, then the times. Layout 0: each
// time is 8 bytes, seconds (4) and nanoseconds (4, taken modulo 10^9), in
// any order, as kernel stamps come. Layout 1: each time is a 2-byte gap in
// microseconds after the one before, which builds the rising trains a real
// host delivers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/protocol.h"
#include "receiver/coalescence.h"
#include "receiver/train.h"

// Longer than the test's longest train, so that lengths past it are tried.
constexpr size_t MAX_SLOTS = 260;

static void require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "coalescence invariant broken: %s\n", what);
  abort();
}

static void read_times(std::span<const uint8_t> bytes, bool rising,
                       rcv::TrainTimes& times) {
  times.at.clear();
  proto::Timestamp now{1000, 0};
  const size_t width = rising ? 2 : 8;
  for (size_t at = 0; at + width <= bytes.size() && times.at.size() < MAX_SLOTS;
       at += width) {
    if (rising) {
      const int64_t gap = (bytes[at] << 8) | bytes[at + 1];
      now.usec += gap;
      now.sec += now.usec / 1000000;
      now.usec %= 1000000;
      times.at.push_back(rcv::arrival_from_clock(now));
    } else {
      times.at.push_back(
          rcv::ArrivalTime{proto::get_be32(bytes, at),
                           proto::get_be32(bytes, at + 4) % 1000000000});
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (input.size() < 7) return 0;
  const auto latency_usec = static_cast<int32_t>(proto::get_be32(input, 0));
  auto n =
      static_cast<int32_t>(static_cast<int16_t>((input[4] << 8) | input[5]));
  rcv::TrainTimes times;
  read_times(input.subspan(7), (input[6] & 1) != 0, times);

  const int coalesced = rcv::check_coalescence(times, n, latency_usec);
  require(coalesced == 0 || coalesced == 1, "check result outside {0, 1}");

  // The burst search is only ever asked about trains the test requested.
  if (n > rcv::COALESCENCE_TRAIN_LEN) n = rcv::COALESCENCE_TRAIN_LEN;
  rcv::JumpList jumps;
  rcv::find_jumps(times, n, latency_usec, jumps);
  require(
      jumps.count >= 1 && jumps.count <= static_cast<int32_t>(jumps.at.size()),
      "jump count outside the list");
  require(jumps.at[0] == 1, "the first burst does not begin at packet 1");
  for (int32_t k = 1; k < jumps.count; ++k) {
    require(jumps.at[k] > jumps.at[k - 1] && jumps.at[k] < n,
            "jumps not rising inside the train");
  }

  const double whole = rcv::whole_train_rate(times, n);
  require(whole >= 0.0, "negative or NaN whole-train rate");
  rcv::SegmentRates segments;
  rcv::segment_rates(times, jumps, whole, segments);
  require(segments.count >= 0 && segments.count < jumps.count + 1,
          "more segment rates than segments");
  for (int32_t k = 0; k < segments.count; ++k) {
    require(segments.rates[k] >= 0.9 * whole && segments.rates[k] > 0.0,
            "a segment rate below the acceptance threshold was kept");
  }
  return 0;
}
