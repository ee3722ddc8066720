#include "tests/peer/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace peer {
namespace {

// The plan as text: "i<index>/<seq>/<id>:<len>@<usec>" per datagram, "S<value>"
// per TRAIN_SENT, "T" and "D" for TERMINATE and DROP, then "+S" when a final
// TRAIN_SENT follows.
static std::string describe(const Plan& p) {
  std::string out;
  char buf[64];
  for (const PlanItem& it : p.items) {
    switch (it.kind) {
      case ItemKind::DATAGRAM:
        snprintf(buf, sizeof buf, "i%u/%u/%u:%d@%lld ", it.header.packet_index, it.header.train_seq,
                 it.header.train_id, it.len, static_cast<long long>(it.offset_usec));
        break;
      case ItemKind::TRAIN_SENT:
        snprintf(buf, sizeof buf, "S%d ", it.value);
        break;
      case ItemKind::TERMINATE:
        snprintf(buf, sizeof buf, "T ");
        break;
      case ItemKind::DROP:
        snprintf(buf, sizeof buf, "D ");
        break;
    }
    out += buf;
  }
  if (p.final_train_sent) out += "+S";
  return out;
}

static std::string plan_for(std::initializer_list<const char*> lines, uint32_t seq = 2) {
  Script s;
  char err[128];
  for (const char* l : lines) EXPECT_TRUE(parse_script_line(l, s, err, sizeof err)) << l;
  Transmission tx;
  tx.seq = seq;
  tx.id = 7;
  tx.order = 1;
  tx.train_len = 3;
  tx.size_bytes = 97;  // 125 bytes on the wire: 1 µs per packet at 1000 Mbps
  Prng prng{s.seed};
  Plan plan;
  build_plan(s, tx, prng, plan);
  return describe(plan);
}

TEST(BuildPlan, ShapesOneTransmission) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> lines;
    std::string expected;
  };
  const Case cases[] = {
      {"clean, back to back", {}, "i0/2/7:97@0 i1/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 +S"},
      {"paced", {"rate 1000"}, "i0/2/7:97@0 i1/2/7:97@1 i2/2/7:97@2 i3/2/7:97@3 +S"},
      {"bursts of two", {"rate 1000", "burst 2"}, "i0/2/7:97@0 i1/2/7:97@0 i2/2/7:97@2 i3/2/7:97@2 +S"},
      {"lost", {"all lose 1"}, "i0/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 +S"},
      {"swapped", {"all swap 1"}, "i0/2/7:97@0 i2/2/7:97@0 i1/2/7:97@0 i3/2/7:97@0 +S"},
      {"straggler", {"all straggler 0 at=2"}, "i0/2/7:97@0 i1/2/7:97@0 i0/1/7:97@0 i2/2/7:97@0 i3/2/7:97@0 +S"},
      {"foreign first", {"all foreign at=0"}, "i1/2/1007:97@0 i0/2/7:97@0 i1/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 +S"},
      {"short at end", {"all short len=4"}, "i0/2/7:97@0 i1/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 i0/2/7:4@0 +S"},
      {"early TRAIN_SENT", {"all sent at=1 value=5"}, "i0/2/7:97@0 S5 i1/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 "},
      {"terminate ends the plan", {"all terminate at=2"}, "i0/2/7:97@0 i1/2/7:97@0 T "},
      {"drop first", {"all drop at=0"}, "D "},
      {"silence", {"all silence ms=2 at=2"}, "i0/2/7:97@0 i1/2/7:97@0 i2/2/7:97@2000 i3/2/7:97@2000 +S"},
      {"size", {"all size len=20"}, "i0/2/7:20@0 i1/2/7:20@0 i2/2/7:20@0 i3/2/7:20@0 +S"},
      {"rule of another seq", {"seq 3 lose 0"}, "i0/2/7:97@0 i1/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 +S"},
      {"every second", {"every 2 lose 0"}, "i1/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 +S"},
      {"rule for this length", {"len 3 lose 0"}, "i1/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 +S"},
      {"rule for another length", {"len 4 lose 0"}, "i0/2/7:97@0 i1/2/7:97@0 i2/2/7:97@0 i3/2/7:97@0 +S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_for(c.lines), c.expected);
  }
}

// The same seed gives the same plans, so a failing scenario replays; noise
// only ever widens gaps.
TEST(BuildPlan, RandomChoicesFollowTheSeed) {
  const auto noisy = {"seed 11", "rate 1000", "noise 0.5", "prob 0.5 lose 2", "bimodal 0.5 500"};
  EXPECT_EQ(plan_for(noisy), plan_for(noisy));
  Script s;
  char err[128];
  for (const char* l : noisy) ASSERT_TRUE(parse_script_line(l, s, err, sizeof err));
  Prng prng{s.seed};
  Plan plan;
  Transmission tx;
  tx.train_len = 50;
  tx.size_bytes = 97;
  int lost = 0;
  for (uint32_t seq = 1; seq <= 200; ++seq) {
    tx.seq = seq;
    build_plan(s, tx, prng, plan);
    lost += plan.items.size() == 50 ? 1 : 0;
    const double gap_floor = plan.rate_mbps == 500 ? 2.0 : 1.0;
    for (size_t i = 1; i < plan.items.size(); ++i)
      ASSERT_GE(plan.items[i].offset_usec - plan.items[i - 1].offset_usec, static_cast<int64_t>(gap_floor) - 1);
  }
  EXPECT_GT(lost, 60);
  EXPECT_LT(lost, 140);
}

// Jitter scales whole transmissions: one rate per train, spread around the
// set rate like cross traffic that changes between trains, never negative.
TEST(BuildPlan, JitterDrawsOneRatePerTransmission) {
  Script s;
  char err[128];
  for (const char* l : {"rate 100", "jitter 0.05"}) ASSERT_TRUE(parse_script_line(l, s, err, sizeof err));
  Prng prng{s.seed};
  Plan plan;
  Transmission tx;
  tx.train_len = 10;
  tx.size_bytes = 97;
  constexpr int TRAINS = 4000;
  double sum = 0.0;
  double sum_sq = 0.0;
  for (int t = 0; t < TRAINS; ++t) {
    build_plan(s, tx, prng, plan);
    ASSERT_GE(plan.rate_mbps, 10.0);
    // The train is paced evenly at its own rate.
    const int64_t span = plan.items.back().offset_usec - plan.items.front().offset_usec;
    ASSERT_NEAR(static_cast<double>(span), 10 * 125 * 8 / plan.rate_mbps, 10.0);
    sum += plan.rate_mbps;
    sum_sq += plan.rate_mbps * plan.rate_mbps;
  }
  const double mean = sum / TRAINS;
  const double sd = std::sqrt(sum_sq / TRAINS - mean * mean);
  EXPECT_NEAR(mean, 100.0, 0.5);
  EXPECT_NEAR(sd, 5.0, 0.5);
}

}  // namespace
}  // namespace peer
