#include "sender/probe_budget.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/protocol.h"

namespace snd {
namespace {

constexpr int64_t SEC = 1000000;

struct Train {
  int32_t packets;
  int32_t size_bytes;
};

// Sends count transmissions of the train, each as soon as the budget lets
// it leave and at least gap_usec after the previous one. Returns the time
// the last one left, from the start.
int64_t send_all(ProbeBudget& budget, int64_t start, int count, Train t,
                 int64_t gap_usec, int64_t& waited_usec) {
  int64_t now = start;
  waited_usec = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) now += gap_usec;
    const int64_t wait = budget_wait_usec(budget, now, t.packets, t.size_bytes);
    EXPECT_GE(wait, 0);
    waited_usec += wait;
    now += wait;
    spend_budget(budget, now, t.packets, t.size_bytes);
  }
  return now - start;
}

TEST(ProbeBudget, TheHeaviestRealStageNeverWaits) {
  // Ten minutes of the longest trains of the largest packets, one every
  // 500 ms: more than any stage of a real run asks for.
  ProbeBudget budget = full_budget(7 * SEC);
  int64_t waited = 0;
  send_all(budget, 7 * SEC, 1200, {201, proto::MAX_PROBE_BYTES}, SEC / 2,
           waited);
  EXPECT_EQ(waited, 0);
}

TEST(ProbeBudget, BurstsAreHeldToTheBoundOverEveryStretch) {
  struct Case {
    const char* name;
    Train train;
    int count;
  };
  const Case cases[] = {
      // SEND_TRAIN and 30 NEG_ACKs in one write, spacing 0.
      {"longest trains of the largest packets", {1001, 16384}, 31},
      {"pairs of the largest packets", {3, 16384}, 5000},
      {"single bare headers", {1, 20}, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeBudget budget = full_budget(0);
    int64_t waited = 0;
    const int64_t took = send_all(budget, 0, c.count, c.train, 0, waited);
    const double sec = static_cast<double>(took) / SEC;
    const double packets = static_cast<double>(c.count) * c.train.packets;
    const double bytes =
        packets * (c.train.size_bytes + proto::IP_UDP_HEADER_BYTES);
    // One second of budget at once, then no more than the rate.
    EXPECT_LE(packets, BUDGET_PACKETS_PER_SEC * (1.0 + sec) + 1.0);
    EXPECT_LE(bytes, BUDGET_BYTES_PER_SEC * (1.0 + sec) + 1.0);
    EXPECT_GT(waited, 0);
  }
}

TEST(ProbeBudget, TheBoundIsFourTimesTheHeaviestRealLoad) {
  constexpr int64_t real_bytes_per_sec =
      2 * 201 * (proto::MAX_PROBE_BYTES + proto::IP_UDP_HEADER_BYTES);
  EXPECT_EQ(BUDGET_BYTES_PER_SEC, 4 * real_bytes_per_sec);
  EXPECT_EQ(BUDGET_PACKETS_PER_SEC, 4 * 2 * 201);
}

TEST(ProbeBudget, AnIdleStretchRefillsNoMoreThanOneSecond) {
  ProbeBudget budget = full_budget(0);
  spend_budget(budget, 0, 1001, proto::MAX_PROBE_BYTES);
  // An hour later, still at most one second's worth leaves at once.
  const int64_t later = 3600 * SEC;
  EXPECT_EQ(budget_wait_usec(budget, later, 1001, proto::MAX_PROBE_BYTES), 0);
  spend_budget(budget, later, 1001, proto::MAX_PROBE_BYTES);
  EXPECT_GT(budget_wait_usec(budget, later, 1001, proto::MAX_PROBE_BYTES), 0);
}

}  // namespace
}  // namespace snd
