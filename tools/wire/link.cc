/*
 * Keeps the timing and storage of an emulated link: packets wait in a ring of preallocated slots,
 * and departure times are worked out in nanoseconds from arrivals, lengths and a rate. A caller
 * pushes packets, asks head_departure for the head's time, then calls head_left and link_pop in
 * that order. The delay line reuses the same ring with release times in place of arrivals, and
 * line_left does both closing steps at once.
 */
#include "tools/wire/link.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wire {

int64_t serialization_ns(uint32_t len, double rate_mbps) {
  // Bits per microsecond: len * 8 / rate microseconds.
  return static_cast<int64_t>(
      std::llround(static_cast<double>(len) * 8000.0 / rate_mbps));
}

void link_init(LinkQueue& q, size_t slot_count, uint64_t limit_bytes) {
  q.slots.assign(slot_count, Slot{});
  q.head = 0;
  q.count = 0;
  q.queued_bytes = 0;
  q.limit_bytes = limit_bytes;
}

bool link_push(LinkQueue& q, std::span<const uint8_t> packet,
               int64_t arrival_ns) {
  if (packet.size() > SLOT_BYTES || q.count == q.slots.size() ||
      q.queued_bytes + packet.size() > q.limit_bytes) {
    return false;
  }
  // The tail wraps past the end: with 3 slots, head 1 and count 2 it is slot 0. The full check
  // above also turns away a ring of zero slots, so the modulo never divides by zero.
  Slot& s = q.slots[(q.head + q.count) % q.slots.size()];
  std::memcpy(s.bytes.data(), packet.data(), packet.size());
  s.len = static_cast<uint32_t>(packet.size());
  s.arrival_ns = arrival_ns;
  ++q.count;
  q.queued_bytes += packet.size();
  return true;
}

const Slot& link_front(const LinkQueue& q) { return q.slots[q.head]; }

void link_pop(LinkQueue& q) {
  if (q.count == 0) return;
  q.queued_bytes -= q.slots[q.head].len;
  q.head = (q.head + 1) % q.slots.size();
  --q.count;
}

int64_t head_departure(LinkClock& clock, const LinkQueue& q) {
  if (clock.head_departure_ns == 0) {
    const Slot& s = link_front(q);
    clock.head_departure_ns = std::max(s.arrival_ns, clock.free_ns) +
                              serialization_ns(s.len, clock.rate_mbps);
  }
  return clock.head_departure_ns;
}

void head_left(LinkClock& clock, int64_t left_ns) {
  clock.free_ns = std::max(clock.head_departure_ns, left_ns);
  // Zero makes the next head_departure plan afresh, so a call before link_pop would time the same
  // packet again.
  clock.head_departure_ns = 0;
}

void line_init(DelayLine& line, size_t slot_count, int64_t delay_ns,
               double rate_mbps) {
  // The byte bound equals the ring's whole capacity, so it never refuses a packet that fits a free
  // slot.
  link_init(line.queue, slot_count,
            static_cast<uint64_t>(slot_count) * SLOT_BYTES);
  line.delay_ns = delay_ns;
  line.rate_mbps = rate_mbps;
  line.last_written_ns = 0;
}

bool line_push(DelayLine& line, std::span<const uint8_t> packet,
               int64_t left_ns) {
  return link_push(line.queue, packet, left_ns + line.delay_ns);
}

int64_t line_due(const DelayLine& line) {
  const Slot& s = link_front(line.queue);
  // Rate 0 has to return here, before serialization_ns would divide by it.
  if (line.last_written_ns == 0 || line.rate_mbps <= 0.0) return s.arrival_ns;
  return std::max(s.arrival_ns, line.last_written_ns +
                                    serialization_ns(s.len, line.rate_mbps));
}

void line_left(DelayLine& line, int64_t written_ns) {
  line.last_written_ns = written_ns;
  link_pop(line.queue);
}

}  // namespace wire
