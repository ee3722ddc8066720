// How much probe traffic one receiver may draw from the sender. The orders
// of a receiver are obeyed as they come, so without a bound a few hundred
// bytes of orders (spacing 0, long trains of the largest packets, a burst
// of NEG_ACKs) would turn the sender into a flood source aimed at the
// receiver's address. The bound is four times the most vantorel_rcv ever
// asks for: trains of 201 packets of 16384 bytes, one every 500 ms. A real
// run never reaches it; a hostile receiver gets at most that much.
#ifndef VANTOREL_SENDER_PROBE_BUDGET_H_
#define VANTOREL_SENDER_PROBE_BUDGET_H_

#include <cstdint>

#include "common/protocol.h"

namespace snd {

// The most packets one transmission of vantorel_rcv holds, and its
// shortest train spacing.
constexpr int64_t PEAK_TRAIN_PACKETS = 201;
constexpr int64_t PEAK_TRAINS_PER_SEC = 2;
constexpr int64_t BUDGET_FACTOR = 4;
// Packets per second and bytes per second on the path (IPv4 and UDP
// headers counted) one receiver may draw; the budget holds one second of
// each, which is more than the longest train the sender sends at all.
constexpr int64_t BUDGET_PACKETS_PER_SEC =
    BUDGET_FACTOR * PEAK_TRAINS_PER_SEC * PEAK_TRAIN_PACKETS;
constexpr int64_t BUDGET_BYTES_PER_SEC =
    BUDGET_PACKETS_PER_SEC *
    (proto::MAX_PROBE_BYTES + proto::IP_UDP_HEADER_BYTES);

struct ProbeBudget {
  double packets = BUDGET_PACKETS_PER_SEC;  // packets that may leave now
  double bytes = BUDGET_BYTES_PER_SEC;      // bytes that may leave now
  int64_t at_usec = 0;                      // when the two were counted
  bool throttled = false;  // a transmission of this run had to wait
};

// The clock the budget counts on: monotonic, in microseconds.
int64_t budget_clock_usec();

// A full budget at now_usec: the start of a receiver's run.
ProbeBudget full_budget(int64_t now_usec);

// Microseconds from now_usec until a transmission of packets probes of
// size_bytes payload each may leave; 0 when it may leave at once.
int64_t budget_wait_usec(const ProbeBudget& budget, int64_t now_usec,
                         int32_t packets, int32_t size_bytes);

// Accounts for a transmission that leaves at now_usec.
void spend_budget(ProbeBudget& budget, int64_t now_usec, int32_t packets,
                  int32_t size_bytes);

}  // namespace snd

#endif  // VANTOREL_SENDER_PROBE_BUDGET_H_
