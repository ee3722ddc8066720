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

void head_left(LinkClock& clock, int64_t written_ns) {
  clock.free_ns = std::max(clock.head_departure_ns, written_ns);
  clock.head_departure_ns = 0;
}

}  // namespace wire
