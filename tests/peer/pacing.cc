/*
 * Supplies repeatable random draws, the time a datagram takes on an emulated link, and waiting on
 * a monotonic clock. The generator keeps its whole state in the caller's Prng, so an added or
 * removed draw shifts all later ones from that state.
 */
#include "tests/peer/pacing.h"

#include <time.h>

#include "common/protocol.h"

namespace peer {

// Spinning costs a core; below this distance the wait spins, above it
// sleeps until that close.
constexpr int64_t SPIN_USEC = 1000;

uint64_t next_random(Prng& prng) {
  uint64_t z = (prng.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, which a double holds exactly, and divides by 2^53; the largest result is
// just below 1.
double next_unit(Prng& prng) {
  return static_cast<double>(next_random(prng) >> 11) * (1.0 / 9007199254740992.0);
}

// Bits divided by Mbps give microseconds: 1250 bytes with headers at 10 Mbps take 10000 / 10 =
// 1000.
double wire_usec(int32_t payload_bytes, double rate_mbps) {
  if (rate_mbps <= 0.0) return 0.0;
  return (payload_bytes + proto::IP_UDP_HEADER_BYTES) * 8.0 / rate_mbps;
}

int64_t monotonic_usec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The clock is read again after each nap, so a sleep cut short by a signal only leads to another
// pass.
void wait_until_usec(int64_t deadline_usec) {
  for (;;) {
    const int64_t left = deadline_usec - monotonic_usec();
    if (left <= 0) return;
    if (left > SPIN_USEC) {
      const int64_t nap = left - SPIN_USEC;
      timespec ts{static_cast<time_t>(nap / 1000000), static_cast<long>((nap % 1000000) * 1000)};
      nanosleep(&ts, nullptr);
    }
  }
}

}  // namespace peer
