/*
 * Checks the link arithmetic, the bounded ring and the delay line against fixed nanosecond times,
 * so no clock or device is involved. The timing tests push a whole row of packets first, then
 * drain them as a caller would: ask for the time, compare it, report the write, drop the packet.
 * Adding each step's lateness to the reported write shows how one late packet shifts those behind
 * it. The other tests cover rounding and which pushes a bounded queue refuses.
 */
#include "tools/wire/link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace wire {
namespace {

// The last row needs real rounding: 1 byte at 3 Mbit/s is 8000 / 3 = 2666.67 ns, which truncation
// would turn into 2666.
TEST(SerializationNs, IpBytesAtTheRate) {
  struct Case {
    const char* name;
    uint32_t len;
    double rate_mbps;
    int64_t expected_ns;
  };
  const Case cases[] = {
      {"1500 bytes at 100 Mbit/s", 1500, 100.0, 120000},
      {"1500 bytes at 1000 Mbit/s", 1500, 1000.0, 12000},
      {"600 bytes at 10 Mbit/s", 600, 10.0, 480000},
      {"rounded to the nearest nanosecond", 1, 3.0, 2667},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialization_ns(c.len, c.rate_mbps), c.expected_ns);
  }
}

// A packet's arrival and length, when it was really written (0: on time),
// and the departure the link must give it.
struct Step {
  int64_t arrival_ns;
  uint32_t len;
  // An offset added to the departure, not a clock time: 30000 after a departure of 1080000 frees
  // the link at 1110000.
  int64_t written_late_ns;
  int64_t expected_departure_ns;
};

// In the late-write row the link is free at 1110000, after the second arrival, so that packet
// leaves at 1110000 + 80000 = 1190000. The third is planned from there and not from its own
// arrival, which gives 1270000.
TEST(HeadDeparture, StoreAndForwardTimes) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // 1000 bytes at 100 Mbit/s take 80 us.
  const Case cases[] = {
      {"a lone packet leaves its own length after it came",
       {{1000000, 1000, 0, 1080000}}},
      {"back to back: exactly one length apart",
       {{1000000, 1000, 0, 1080000},
        {1000001, 1000, 0, 1160000},
        {1000002, 1000, 0, 1240000}}},
      {"each packet its own length",
       {{1, 500, 0, 40001}, {2, 1500, 0, 160001}, {3, 100, 0, 168001}}},
      {"after an idle spell the link starts again at the arrival",
       {{1000000, 1000, 0, 1080000}, {5000000, 1000, 0, 5080000}}},
      {"a late write moves the next departure, never closer",
       {{1000000, 1000, 30000, 1080000},
        {1000001, 1000, 0, 1190000},
        {1000002, 1000, 0, 1270000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkQueue q;
    link_init(q, 16, 1 << 20);
    LinkClock clock;
    clock.rate_mbps = 100.0;
    std::array<uint8_t, 1500> packet{};
    // Everything is queued before anything leaves, so the idle-spell row depends on the stored
    // arrival stamps alone and not on when the push happened.
    for (const Step& s : c.steps) {
      ASSERT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), s.len),
                            s.arrival_ns));
    }
    for (const Step& s : c.steps) {
      const int64_t departure = head_departure(clock, q);
      EXPECT_EQ(departure, s.expected_departure_ns);
      // Asked again before it left: the same time.
      EXPECT_EQ(head_departure(clock, q), departure);
      // The clock is told first and the packet dropped second; the next head_departure must see
      // both done to time the following packet.
      head_left(clock, departure + s.written_late_ns);
      link_pop(q);
    }
    EXPECT_EQ(q.count, 0u);
    EXPECT_EQ(q.queued_bytes, 0u);
  }
}

TEST(LinkPush, BoundedFifo) {
  LinkQueue q;
  link_init(q, 3, 2500);
  // One byte more than a slot, so that the oversized span further down still lies inside the
  // array.
  std::array<uint8_t, SLOT_BYTES + 1> packet{};
  packet[0] = 1;
  EXPECT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), 1000), 1));
  packet[0] = 2;
  EXPECT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), 1000), 2));
  // A third 1000 bytes would pass the 2500-byte bound; 500 fit.
  EXPECT_FALSE(link_push(q, std::span<const uint8_t>(packet.data(), 1000), 3));
  packet[0] = 3;
  // 2000 + 500 is exactly the bound, which is allowed: only a sum above it is refused.
  EXPECT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), 500), 4));
  // No slot left, however short.
  EXPECT_FALSE(link_push(q, std::span<const uint8_t>(packet.data(), 1), 5));
  // Longer than a slot: refused, not cut.
  link_pop(q);
  EXPECT_FALSE(link_push(q, std::span<const uint8_t>(packet.data(), SLOT_BYTES + 1), 6));
  // 2500 less the popped 1000: the refused push added nothing to the count of bytes.
  EXPECT_EQ(q.queued_bytes, 1500u);
  // Oldest first, across the ring's end.
  packet[0] = 4;
  // Head is 1 and count 2 here, so this packet lands in slot (1 + 2) % 3 = 0, the one the first
  // pop freed.
  EXPECT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), 100), 7));
  const uint8_t order[] = {2, 3, 4};
  for (uint8_t first_byte : order) {
    ASSERT_GT(q.count, 0u);
    EXPECT_EQ(link_front(q).bytes[0], first_byte);
    link_pop(q);
  }
  EXPECT_EQ(q.count, 0u);
  link_pop(q);  // empty: nothing happens
  EXPECT_EQ(q.queued_bytes, 0u);
}

// A packet that left the link at left_ns, how late its write was, and when
// the delay line must have given it out.
struct Held {
  int64_t left_ns;
  uint32_t len;
  int64_t written_late_ns;
  int64_t expected_due_ns;
};

// In the late-write row the first packet is due at 51080000 but written at 51110000, so the second
// waits until 51190000 instead of its release time 51160000. In the idle row the release time
// 56080000 is already past that limit and wins. At rate 0 the second packet is due at 51000010,
// even though the first was written at 51030000.
TEST(LineDue, DelayAfterTheLinkKeepsTheSpacing) {
  struct Case {
    const char* name;
    int64_t delay_ns;
    double rate_mbps;
    std::vector<Held> held;
  };
  // 1000 bytes at 100 Mbit/s take 80 us; the delay is 50 ms.
  const Case cases[] = {
      {"no delay: out as it leaves the link", 0, 100.0,
       {{1080000, 1000, 0, 1080000}, {1160000, 1000, 0, 1160000}}},
      {"back to back, delayed alike: the spacing stays one length",
       50000000, 100.0,
       {{1080000, 1000, 0, 51080000},
        {1160000, 1000, 0, 51160000},
        {1240000, 1000, 0, 51240000}}},
      {"a late write pushes the next one back, never closer",
       50000000, 100.0,
       {{1080000, 1000, 30000, 51080000},
        {1160000, 1000, 0, 51190000},
        {1240000, 1000, 0, 51270000}}},
      {"a lateness ends with an idle spell", 50000000, 100.0,
       {{1080000, 1000, 30000, 51080000}, {6080000, 1000, 0, 56080000}}},
      {"the unshaped way back: a late write moves nothing", 50000000, 0.0,
       {{1000000, 60, 30000, 51000000}, {1000010, 60, 0, 51000010}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DelayLine line;
    line_init(line, 16, c.delay_ns, c.rate_mbps);
    std::array<uint8_t, 1500> packet{};
    for (const Held& h : c.held) {
      ASSERT_TRUE(line_push(line, std::span<const uint8_t>(packet.data(), h.len),
                            h.left_ns));
    }
    for (const Held& h : c.held) {
      ASSERT_GT(line.queue.count, 0u);
      const int64_t due = line_due(line);
      EXPECT_EQ(due, h.expected_due_ns);
      // This also pops the packet, so the next line_due looks at the one behind it and measures
      // its spacing from this write.
      line_left(line, due + h.written_late_ns);
    }
    EXPECT_EQ(line.queue.count, 0u);
  }
}

TEST(LinePush, FullLineRefuses) {
  DelayLine line;
  line_init(line, 2, 1000, 100.0);
  std::array<uint8_t, SLOT_BYTES + 1> packet{};
  // A packet of exactly SLOT_BYTES still fits; the next push is one byte longer and is refused.
  EXPECT_TRUE(line_push(line, std::span<const uint8_t>(packet.data(), SLOT_BYTES), 1));
  EXPECT_FALSE(line_push(line, std::span<const uint8_t>(packet.data(), SLOT_BYTES + 1), 2));
  EXPECT_TRUE(line_push(line, std::span<const uint8_t>(packet.data(), 40), 3));
  // Two slots: a third packet, however short, has no room.
  EXPECT_FALSE(line_push(line, std::span<const uint8_t>(packet.data(), 1), 4));
  // The first packet is still the oldest after the refusals. Nothing has been written, so its time
  // is just 1 + 1000, with no spacing added.
  EXPECT_EQ(line_due(line), 1001);
}

}  // namespace
}  // namespace wire
