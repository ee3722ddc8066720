#include "receiver/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "receiver/phase_one.h"
#include "receiver/phase_two.h"

namespace rcv {
namespace {

// A 1472-byte path: Phase I pairs of the average size 1022 bytes with
// packet 0, Phase II trains of 49 packets of 1500 bytes on the wire.
constexpr PhaseTrains ETHERNET_TRAINS{3.0 * (1022 + 28) * 8, 49.0 * 1500 * 8};

TEST(Plan, PauseKeepsTheLoadDrainAndRest) {
  struct Case {
    const char* name;
    double capacity_mbps;
    double rtt_ms;
    bool sleeps;
    double load_percent;
    double train_bits;
    int32_t pause_ms;
  };
  const Case cases[] = {
      // 588 kbit at 5 % of 100 Mbit/s: a cycle of 117.6 ms, of which the
      // round trip gives 0.1.
      {"load bound", 100, 0.1, false, 5, 588000, 118},
      {"a round trip counts in the cycle", 100, 20, false, 5, 588000, 98},
      // At 100 % twice the train's own 5.88 ms rules.
      {"drain at full load", 100, 0.1, false, 100, 588000, 12},
      {"pairs at 1 Gbit/s, full load", 1000, 0.05, false, 100, 36000, 1},
      // Before any rate is known only the floor and the rest remain.
      {"no capacity yet", 0, 0.1, false, 5, 588000, 1},
      {"long round trip rests a quarter of it more", 100, 400, false, 5, 588000,
       100},
      // A sleeping sender is ordered what the load needs; it keeps more.
      {"sleeping sender", 100, 0.1, true, 5, 588000, 118},
      // A pause that no control message can carry is capped.
      {"beyond the control value", 0.001, 0.1, false, 5, 588000, 4194303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanPath path;
    path.capacity_low_mbps = c.capacity_mbps;
    path.rtt_ms = c.rtt_ms;
    path.sender_sleeps = c.sleeps;
    path.max_load_percent = c.load_percent;
    EXPECT_EQ(load_pause_ms(path, c.train_bits), c.pause_ms);
  }
}

TEST(Plan, SleepingSenderKeepsTheSecondsAboveThePause) {
  PlanPath path;
  const int32_t ordered[] = {0, 1, 500, 999, 1000, 1999, 4194303};
  const int32_t kept[] = {1000, 1000, 1000, 1000, 2000, 2000, 4194303};
  for (size_t i = 0; i < std::size(ordered); ++i) {
    SCOPED_TRACE(ordered[i]);
    path.sender_sleeps = false;
    EXPECT_EQ(sender_pause_ms(path, ordered[i]), ordered[i]);
    path.sender_sleeps = true;
    EXPECT_EQ(sender_pause_ms(path, ordered[i]), kept[i]);
  }
}

TEST(Plan, PhasesFitTheTimeLeftOrSaySo) {
  struct Case {
    const char* name;
    double capacity_mbps;
    double rtt_ms;
    bool sleeps;
    double seconds_left;
    double load_percent;
    int32_t phase_one_pause_ms;
    int32_t phase_two_pause_ms;
    int32_t per_step;
    int32_t phase_two_trains;
    bool shortened;
    bool fits;
  };
  const Case cases[] = {
      // About 71 s at the default counts: a long budget keeps them.
      {"100 Mbit/s, ten minutes", 100, 0.1, false, 600, 5, 5, 118, 25, 500,
       false, true},
      // Both phases give up the same share, about 16 %.
      {"100 Mbit/s, a minute", 100, 0.1, false, 60, 5, 5, 118, 21, 421, true,
       true},
      {"500 Mbit/s, a minute: all of it", 500, 0.1, false, 60, 5, 1, 24, 25,
       500, false, true},
      // A long round trip, not the load, sets the cost of each train.
      {"100 ms round trip", 100, 100, false, 60, 5, 25, 25, 7, 150, true, true},
      // Phase I at its minimum leaves the rest to Phase II.
      {"load bound of 1 %", 100, 0.1, false, 60, 1, 26, 588, 5, 88, true, true},
      // The minimums take 75 s at 5 % of 10 Mbit/s.
      {"10 Mbit/s cannot fit", 10, 0.1, false, 60, 5, 51, 1176, 5, 50, true,
       false},
      {"10 Mbit/s at 20 % fits", 10, 0.1, false, 60, 20, 13, 294, 7, 149, true,
       true},
      // Each train costs a second: the minimums alone take about 250 s.
      {"sleeping sender cannot fit", 100, 0.1, true, 60, 5, 5, 118, 5, 50, true,
       false},
      {"no time left at all", 100, 0.1, false, 0, 5, 5, 118, 5, 50, true,
       false},
      // The heaviest orders: pairs 1 ms, long trains 2 ms after the last.
      {"1 Gbit/s at full load", 1000, 0.05, false, 60, 100, 1, 2, 25, 500,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanPath path;
    path.capacity_low_mbps = c.capacity_mbps;
    path.rtt_ms = c.rtt_ms;
    path.sender_sleeps = c.sleeps;
    path.max_load_percent = c.load_percent;
    const PhasePlan plan = plan_phases(path, ETHERNET_TRAINS, c.seconds_left);
    EXPECT_EQ(plan.phase_one_pause_ms, c.phase_one_pause_ms);
    EXPECT_EQ(plan.phase_two_pause_ms, c.phase_two_pause_ms);
    EXPECT_EQ(plan.phase_one_per_step, c.per_step);
    EXPECT_EQ(plan.phase_two_trains, c.phase_two_trains);
    EXPECT_EQ(plan.shortened, c.shortened);
    EXPECT_EQ(plan.fits, c.fits);
    EXPECT_GE(plan.phase_one_per_step, MIN_PHASE_ONE_TRAINS_PER_STEP);
    EXPECT_GE(plan.phase_two_trains, MIN_PHASE_TWO_TRAINS);
    // What was planned is what the counts cost, and within the time left
    // whenever the plan says it fits.
    const double cost =
        PHASE_ONE_STEPS * stage_seconds(path, ETHERNET_TRAINS.phase_one_bits,
                                        plan.phase_one_pause_ms,
                                        plan.phase_one_per_step) +
        stage_seconds(path, ETHERNET_TRAINS.phase_two_bits,
                      plan.phase_two_pause_ms, plan.phase_two_trains) +
        PHASE_SLEEPS_S;
    EXPECT_NEAR(plan.planned_s, cost, 1e-6);
    if (plan.fits) {
      EXPECT_LE(plan.planned_s, c.seconds_left);
    }
  }
}

TEST(Plan, WithoutABudgetEveryStageKeepsTheFixedSchedule) {
  RunPlan plan;
  plan_start(plan, 0.0, 5.0, 450.0, 0.0);
  // A known rate must not change anything either.
  plan_discovery_rate(plan, 90.0, 48);
  plan_after_preliminary(plan, 90.0, ETHERNET_TRAINS, 10.0);
  EXPECT_FALSE(plan_timed(plan));
  EXPECT_EQ(discovery_pause_ms(plan, 48, 12000), 562);
  EXPECT_EQ(preliminary_pause_ms(plan, 10, 12000), 562);
  EXPECT_EQ(phase_one_pause_ms(plan, 36000), 562);
  EXPECT_EQ(phase_two_pause_ms(plan), 1124);
  EXPECT_EQ(phase_one_trains_per_step(plan), PHASE_ONE_TRAINS_PER_STEP);
  EXPECT_EQ(phase_two_trains(plan), PHASE_TWO_TRAINS);
  // A pause kept a second longer than ordered is not looked at.
  plan_train_done(plan, PlanStage::CALIBRATION, 36000, 1.5e6, 562, 11.0);
  EXPECT_FALSE(plan.path.sender_sleeps);
}

TEST(Plan, PhasesWithoutAUsableBoundKeepTheDefaultSchedule) {
  for (const double bound : {0.0, -1.0, static_cast<double>(NAN)}) {
    SCOPED_TRACE(bound);
    RunPlan plan;
    plan.told_too_short = true;  // keep any line off the test's stderr
    plan_start(plan, 60.0, 5.0, 0.1, 0.0);
    plan_after_preliminary(plan, bound, ETHERNET_TRAINS, 10.0);
    EXPECT_EQ(phase_one_pause_ms(plan, 36000), 500);
    EXPECT_EQ(phase_two_pause_ms(plan), 1000);
    EXPECT_EQ(phase_one_trains_per_step(plan), PHASE_ONE_TRAINS_PER_STEP);
    EXPECT_EQ(phase_two_trains(plan), PHASE_TWO_TRAINS);
  }
}

TEST(Plan, DiscoveryPlansWithItsLowestRateHalvedUntilALongTrain) {
  RunPlan plan;
  plan_start(plan, 60.0, 5.0, 0.1, 0.0);
  // No rate yet: the spacing rule's pause.
  EXPECT_EQ(discovery_pause_ms(plan, 2, 12000), 500);
  plan_discovery_rate(plan, 400.0, 2);
  plan_discovery_rate(plan, 200.0, 3);
  plan_discovery_rate(plan, 0.0, 4);  // not a rate: ignored
  plan_discovery_rate(plan, 300.0, 5);
  // 49 packets of 12000 bits at 5 % of half of 200 Mbit/s.
  EXPECT_EQ(discovery_pause_ms(plan, 48, 12000), 118);
  // A long train's lower rate counts whole.
  plan_discovery_rate(plan, 150.0, 10);
  EXPECT_EQ(discovery_pause_ms(plan, 48, 12000), 79);
  EXPECT_EQ(preliminary_pause_ms(plan, 10, 12000), 18);
}

TEST(Plan, SenderThatSleepsIsNoticedFromItsFirstTrains) {
  struct Case {
    const char* name;
    int32_t ordered_ms;
    double kept_ms;
    int32_t earlier_trains;  // trains measured before this one
    bool sleeps;
  };
  const Case cases[] = {
      {"half a second ordered, a second kept", 500, 1000, 0, true},
      {"a millisecond ordered, a second kept", 1, 1001, 0, true},
      {"kept as ordered", 500, 502, 0, false},
      {"a select sender a little late", 20, 45, 0, false},
      {"long pause kept a little longer", 2000, 2100, 0, false},
      // Only the first trains decide: a late hiccup is not a sleeper.
      {"too late to decide", 1, 1001, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan;
    plan.time_budget_s = 60.0;
    plan.path.rtt_ms = 0.1;
    plan.pauses_measured = c.earlier_trains;
    plan.told_sleeping = true;  // keep the line off the test's stderr
    plan_train_done(plan, PlanStage::CALIBRATION, 36000, c.kept_ms * 1000.0,
                    c.ordered_ms, 1.0);
    EXPECT_EQ(plan.path.sender_sleeps, c.sleeps);
    EXPECT_EQ(plan.trains[0], 1);
  }
}

TEST(Plan, ShortenedPhaseTwoStopsOnceItsMeanIsKnown) {
  struct Case {
    const char* name;
    bool timed;
    bool shortened;
    double spread_mbps;   // rates alternate 100 - spread and 100 + spread
    int32_t stops_after;  // 0: never within 500
  };
  const Case cases[] = {
      {"quiet rates stop at the minimum", true, true, 0.5,
       MIN_PHASE_TWO_TRAINS},
      // Standard error 10 / sqrt(n - 1) <= 5 / 8 from n = 257 on.
      {"noisy rates need more", true, true, 10.0, 257},
      {"a phase that was not shortened runs on", true, false, 0.5, 0},
      {"no budget, no stop", false, true, 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan;
    plan.time_budget_s = c.timed ? 60.0 : 0.0;
    plan.phases.shortened = c.shortened;
    int32_t stopped = 0;
    for (int32_t i = 1; i <= PHASE_TWO_TRAINS && stopped == 0; ++i) {
      const double rate = 100.0 + (i % 2 == 0 ? c.spread_mbps : -c.spread_mbps);
      if (phase_two_may_stop(plan, rate, 5.0)) stopped = i;
    }
    EXPECT_EQ(stopped, c.stops_after);
  }
}

TEST(Plan, AverageLoad) {
  // 12.5 MB in 10 s is 10 Mbit/s: 10 % of 100.
  EXPECT_DOUBLE_EQ(average_load_percent(12.5e6, 10.0, 100.0), 10.0);
  EXPECT_TRUE(std::isnan(average_load_percent(12.5e6, 10.0, NAN)));
  EXPECT_TRUE(std::isnan(average_load_percent(12.5e6, 0.0, 100.0)));
  EXPECT_TRUE(std::isnan(average_load_percent(0.0, 10.0, 100.0)));
}

}  // namespace
}  // namespace rcv
