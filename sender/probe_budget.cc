/*
 * Meters outgoing probe bytes with two token buckets, one shared by all receivers and one per
 * client address. start_client picks the address to charge; budget_wait_usec and allowance_holds
 * then only look at the balances, and spend_budget charges both. Each balance is stored with the
 * time it was counted and refilled when read, so no timer runs. Callers pass the time in, and it
 * must come from one clock throughout.
 */
#include "sender/probe_budget.h"

#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace snd {

int64_t budget_clock_usec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

double costed_bytes(int32_t packets, int32_t size_bytes) {
  return static_cast<double>(std::max(packets, 0)) *
         (std::max(size_bytes, MIN_COSTED_PROBE_BYTES) +
          proto::IP_UDP_HEADER_BYTES);
}

double largest_transmission_bytes() {
  return costed_bytes(PEAK_TRAIN_PACKETS, proto::MAX_PROBE_BYTES);
}

ClientKey client_key(const proto::SocketAddress& address) {
  // Unmapped first, since the leading eight bytes of IPv4-mapped addresses are alike and would put
  // them all under one key.
  const proto::SocketAddress plain = proto::unmap_ipv4(address);
  ClientKey key;
  if (plain.length == 0) return key;
  if (plain.storage.ss_family == AF_INET) {
    key.family = AF_INET;
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(plain.storage);
    memcpy(key.bytes.data(), &v4.sin_addr, sizeof v4.sin_addr);
  } else if (plain.storage.ss_family == AF_INET6) {
    key.family = AF_INET6;
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(plain.storage);
    // Copies eight of the sixteen address bytes, so hosts in one /64 share a key.
    memcpy(key.bytes.data(), &v6.sin6_addr, key.bytes.size());
  }
  return key;
}

static bool same_key(const ClientKey& a, const ClientKey& b) {
  return a.family == b.family && a.bytes == b.bytes;
}

ProbeBudget full_budget(double max_rate_mbit, int64_t now_usec) {
  ProbeBudget budget;
  budget.rate = max_rate_mbit * 1e6 / 8.0;
  // At 64 Mbit/s the rate gives 8,000,000 bytes, more than a longest train; at 2 Mbit/s it gives
  // only 250,000, so the train sets the burst.
  budget.burst = std::max(budget.rate, largest_transmission_bytes());
  budget.bytes = budget.burst;
  budget.at_usec = now_usec;
  return budget;
}

static double seconds_between(int64_t from_usec, int64_t to_usec) {
  // A time before the last count yields 0, so a refill never takes bytes away.
  return static_cast<double>(std::max<int64_t>(to_usec - from_usec, 0)) / 1e6;
}

// The rate bound's bytes at now_usec: refilled, up to the burst.
static double rate_bytes_at(const ProbeBudget& budget, int64_t now_usec) {
  return std::min(
      budget.bytes + seconds_between(budget.at_usec, now_usec) * budget.rate,
      budget.burst);
}

static double allowance_at(const ClientAllowance& client, int64_t now_usec) {
  return std::min(client.bytes + seconds_between(client.at_usec, now_usec) *
                                     CLIENT_ALLOWANCE_BYTES /
                                     ALLOWANCE_REFILL_SEC,
                  CLIENT_ALLOWANCE_BYTES);
}

void start_client(ProbeBudget& budget, const proto::SocketAddress& address,
                  int64_t now_usec) {
  const ClientKey key = client_key(address);
  for (int i = 0; i < budget.client_count; ++i) {
    if (same_key(budget.clients[i].key, key)) {
      budget.current = i;
      return;
    }
  }
  int slot = budget.client_count;
  if (slot == MAX_TRACKED_CLIENTS) {
    slot = 0;
    for (int i = 1; i < MAX_TRACKED_CLIENTS; ++i) {
      // Compares balances refilled to now_usec, as the stored ones were counted at different
      // times.
      if (allowance_at(budget.clients[i], now_usec) >
          allowance_at(budget.clients[slot], now_usec))
        slot = i;
    }
  } else {
    ++budget.client_count;
  }
  budget.clients[slot] = ClientAllowance{key, CLIENT_ALLOWANCE_BYTES, now_usec};
  budget.current = slot;
}

bool allowance_holds(const ProbeBudget& budget, int64_t now_usec,
                     int32_t packets, int32_t size_bytes) {
  if (budget.current < 0) return true;
  return costed_bytes(packets, size_bytes) <=
         allowance_at(budget.clients[budget.current], now_usec);
}

int64_t budget_wait_usec(const ProbeBudget& budget, int64_t now_usec,
                         int32_t packets, int32_t size_bytes) {
  if (budget.rate <= 0) return 0;
  const double missing =
      std::min(costed_bytes(packets, size_bytes), budget.burst) -
      rate_bytes_at(budget, now_usec);
  if (missing <= 0) return 0;
  // Rounded up so the bytes are there when the wait ends: 4,000,000 missing at 8,000,000 a second
  // is 500,000 microseconds.
  return static_cast<int64_t>(std::ceil(missing / budget.rate * 1e6));
}

void spend_budget(ProbeBudget& budget, int64_t now_usec, int32_t packets,
                  int32_t size_bytes) {
  const double cost = costed_bytes(packets, size_bytes);
  // Refill before moving at_usec, or the time since the last count is lost. The result may go
  // below zero, a debt that later waits pay off.
  budget.bytes = rate_bytes_at(budget, now_usec) - cost;
  budget.at_usec = std::max(now_usec, budget.at_usec);
  if (budget.current < 0) return;
  ClientAllowance& client = budget.clients[budget.current];
  client.bytes = allowance_at(client, now_usec) - cost;
  client.at_usec = std::max(now_usec, client.at_usec);
}

}  // namespace snd
