#include "tools/wire/link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace wire {
namespace {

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
  int64_t written_late_ns;
  int64_t expected_departure_ns;
};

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
    for (const Step& s : c.steps) {
      ASSERT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), s.len),
                            s.arrival_ns));
    }
    for (const Step& s : c.steps) {
      const int64_t departure = head_departure(clock, q);
      EXPECT_EQ(departure, s.expected_departure_ns);
      // Asked again before it left: the same time.
      EXPECT_EQ(head_departure(clock, q), departure);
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
  std::array<uint8_t, SLOT_BYTES + 1> packet{};
  packet[0] = 1;
  EXPECT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), 1000), 1));
  packet[0] = 2;
  EXPECT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), 1000), 2));
  // A third 1000 bytes would pass the 2500-byte bound; 500 fit.
  EXPECT_FALSE(link_push(q, std::span<const uint8_t>(packet.data(), 1000), 3));
  packet[0] = 3;
  EXPECT_TRUE(link_push(q, std::span<const uint8_t>(packet.data(), 500), 4));
  // No slot left, however short.
  EXPECT_FALSE(link_push(q, std::span<const uint8_t>(packet.data(), 1), 5));
  // Longer than a slot: refused, not cut.
  link_pop(q);
  EXPECT_FALSE(link_push(q, std::span<const uint8_t>(packet.data(), SLOT_BYTES + 1), 6));
  EXPECT_EQ(q.queued_bytes, 1500u);
  // Oldest first, across the ring's end.
  packet[0] = 4;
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

}  // namespace
}  // namespace wire
