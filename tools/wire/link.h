#ifndef VANTOREL_TOOLS_WIRE_LINK_H_
#define VANTOREL_TOOLS_WIRE_LINK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The store-and-forward link's arithmetic and queue, apart from any device:
// a packet starts to leave when it has arrived and the link is free, and is
// gone its own length at the link rate later.
namespace wire {

// Largest packet a slot holds: the devices' MTU is set below it.
constexpr size_t SLOT_BYTES = 2048;

// One queued packet.
struct Slot {
  int64_t arrival_ns = 0;  // when it was read from the device
  uint32_t len = 0;        // IP bytes
  std::array<uint8_t, SLOT_BYTES> bytes{};
};

// A bounded FIFO of slots, all allocated before the first packet.
struct LinkQueue {
  std::vector<Slot> slots;
  size_t head = 0;            // index of the oldest packet
  size_t count = 0;           // packets queued
  uint64_t queued_bytes = 0;  // IP bytes queued
  uint64_t limit_bytes = 0;   // a packet that would pass this is dropped
};

// State of the outgoing side.
struct LinkClock {
  double rate_mbps = 0.0;  // link rate in bits per microsecond
  // When the link is free again: the departure of the last packet, or
  // the moment it was really written if that was later.
  int64_t free_ns = 0;
  // Departure of the packet at the head, 0 while none is scheduled.
  int64_t head_departure_ns = 0;
};

// Nanoseconds that len IP bytes take at rate_mbps, rounded to nearest.
int64_t serialization_ns(uint32_t len, double rate_mbps);

// Sizes the queue: slot_count slots, a bound of limit_bytes.
void link_init(LinkQueue& q, size_t slot_count, uint64_t limit_bytes);

// Copies a packet in at the tail. Returns false, and keeps nothing, when
// it is longer than a slot, no slot is free or it would pass the bound.
bool link_push(LinkQueue& q, std::span<const uint8_t> packet,
               int64_t arrival_ns);

// The oldest packet; only valid while q.count > 0.
const Slot& link_front(const LinkQueue& q);

// Drops the oldest packet; no-op on an empty queue.
void link_pop(LinkQueue& q);

// The departure time of the head packet, fixed the first time it is asked
// for after the previous one left: its arrival or the link's free time,
// whichever is later, plus its own length at the rate.
int64_t head_departure(LinkClock& clock, const LinkQueue& q);

// Records that the head packet left the link at left_ns: the link is free
// from its planned departure or from then, whichever is later.
void head_left(LinkClock& clock, int64_t left_ns);

// What lies after the link: a fixed propagation delay. Each packet is
// written out when it left the link plus the delay; a write that ran late
// pushes the next one back so that packets never follow closer than their
// own length at the rate (no spacing at all for rate 0, the unshaped way
// back), and a lateness never outlives an idle spell.
struct DelayLine {
  LinkQueue queue;           // arrival_ns holds each packet's release time
  int64_t delay_ns = 0;
  double rate_mbps = 0.0;    // 0: no spacing between releases
  int64_t last_written_ns = 0;  // 0 while nothing was written
};

// Sizes the line: slot_count packets at most, whatever their length.
void line_init(DelayLine& line, size_t slot_count, int64_t delay_ns,
               double rate_mbps);

// Holds a packet that left the link at left_ns. Returns false, and keeps
// nothing, when it is longer than a slot or no slot is free.
bool line_push(DelayLine& line, std::span<const uint8_t> packet,
               int64_t left_ns);

// When the oldest held packet is to be written; only valid while
// line.queue.count > 0.
int64_t line_due(const DelayLine& line);

// Records that the oldest held packet was written at written_ns and drops
// it.
void line_left(DelayLine& line, int64_t written_ns);

}  // namespace wire

#endif  // VANTOREL_TOOLS_WIRE_LINK_H_
