// Timing of the sender role: the seeded generator behind every random
// choice, the spacing that emulates a bottleneck, and the busy wait.
#ifndef VANTOREL_TESTS_PEER_PACING_H_
#define VANTOREL_TESTS_PEER_PACING_H_

#include <cstdint>

namespace peer {

// A splitmix64 state: the same seed gives the same run, so a failing
// scenario can be replayed.
struct Prng {
  uint64_t state = 1;
};

// The next 64 random bits.
uint64_t next_random(Prng& prng);

// A uniform draw from [0, 1).
double next_unit(Prng& prng);

// Microseconds a datagram of payload_bytes occupies on a link of rate_mbps
// (IPv4 and UDP headers included); 0 for a rate of 0 (back to back).
double wire_usec(int32_t payload_bytes, double rate_mbps);

// Microseconds on a monotonic clock, for schedules only.
int64_t monotonic_usec();

// Waits until the monotonic clock reaches deadline_usec: sleeps while far
// away, then spins, so packets leave within a few microseconds of their
// slot without the scheduler's wake-up latency.
void wait_until_usec(int64_t deadline_usec);

}  // namespace peer

#endif  // VANTOREL_TESTS_PEER_PACING_H_
