// How much probe traffic receivers may draw from the sender. The orders of
// a receiver are obeyed as they come, so without a bound a few hundred
// bytes of orders (spacing 0, long trains of the largest packets, a burst
// of NEG_ACKs) would turn the sender into a flood source aimed at the
// receiver's address. The budget lives as long as the process, so a
// receiver that reconnects finds it as it left it.
//
// Two bounds hold at once:
// - a rate over all receivers (--max-rate, 64 Mbit/s by default) with one
//   second of it, but at least one whole longest train, as a burst;
// - an allowance per client address (an IPv6 client by its /64) of
//   22.5 GB, refilled at 22.5 GB an hour.
// vantorel_rcv draws at most 6.6 MB/s in its heaviest stage (201 packets
// of 16384 bytes every 500 ms) and at most 6.25 MB/s on average in a
// timed run at 1 Gbit/s under the default 5% load bound, so neither bound
// holds a real run back; a run of an hour at that load spends the
// allowance. Every packet costs at least as much as the smallest packet a
// real run sends, so tiny packets buy no higher packet rate.
#ifndef VANTOREL_SENDER_PROBE_BUDGET_H_
#define VANTOREL_SENDER_PROBE_BUDGET_H_

#include <array>
#include <cstdint>

#include "common/address.h"
#include "common/protocol.h"

namespace snd {

// The most packets one transmission of vantorel_rcv holds: its longest
// train length is 200.
constexpr int64_t PEAK_TRAIN_PACKETS = 201;
// The smallest probe payload a real run sends; smaller ones cost as much.
constexpr int32_t MIN_COSTED_PROBE_BYTES = 548;
// Default rate over all receivers, in Mbit/s of wire bytes.
constexpr double DEFAULT_MAX_RATE_MBIT = 64.0;
// Bytes one client address may draw; refilled over ALLOWANCE_REFILL_SEC.
constexpr double CLIENT_ALLOWANCE_BYTES = 22.5e9;
constexpr double ALLOWANCE_REFILL_SEC = 3600.0;
// Client addresses remembered at once; when a new one comes, the one with
// the most allowance left is forgotten, as that forgives the least.
constexpr int MAX_TRACKED_CLIENTS = 256;

// Bytes on the path of one transmission, as the budget counts them.
double costed_bytes(int32_t packets, int32_t size_bytes);

// The largest transmission the sender makes: the burst can always hold it.
double largest_transmission_bytes();

// A client address as the budget knows it: IPv4 (IPv4-mapped too) by its
// four bytes, IPv6 by its first eight (the /64 one host usually owns).
struct ClientKey {
  int family = 0;  // AF_INET, AF_INET6, or 0 for none
  std::array<uint8_t, 8> bytes{};
};

ClientKey client_key(const proto::SocketAddress& address);

struct ClientAllowance {
  ClientKey key;
  double bytes = CLIENT_ALLOWANCE_BYTES;  // may still be drawn
  int64_t at_usec = 0;                    // when it was counted
};

struct ProbeBudget {
  double rate = 0;   // bytes per second over all receivers
  double burst = 0;  // the most that may leave at once
  double bytes = 0;  // bytes that may leave now
  int64_t at_usec = 0;
  std::array<ClientAllowance, MAX_TRACKED_CLIENTS> clients{};
  int client_count = 0;
  int current = -1;        // the client being served; -1 for none
  bool throttled = false;  // a transmission of this run had to wait
};

// The clock the budget counts on: monotonic, in microseconds.
int64_t budget_clock_usec();

// A full budget at now_usec for a sender limited to max_rate_mbit.
ProbeBudget full_budget(double max_rate_mbit, int64_t now_usec);

// Makes the client at address the one the budget charges, remembering it
// (or finding its allowance as it was left) at now_usec.
void start_client(ProbeBudget& budget, const proto::SocketAddress& address,
                  int64_t now_usec);

// Whether the current client's allowance still holds a transmission of
// packets probes of size_bytes at now_usec. Without a current client,
// true.
bool allowance_holds(const ProbeBudget& budget, int64_t now_usec,
                     int32_t packets, int32_t size_bytes);

// Microseconds from now_usec until the rate bound lets a transmission of
// packets probes of size_bytes payload each leave; 0 when it may leave at
// once.
int64_t budget_wait_usec(const ProbeBudget& budget, int64_t now_usec,
                         int32_t packets, int32_t size_bytes);

// Accounts for a transmission that leaves at now_usec, on the rate bound
// and on the current client's allowance.
void spend_budget(ProbeBudget& budget, int64_t now_usec, int32_t packets,
                  int32_t size_bytes);

}  // namespace snd

#endif  // VANTOREL_SENDER_PROBE_BUDGET_H_
