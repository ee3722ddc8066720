#include <gtest/gtest.h>

#include <array>

#include "receiver/calibration.h"
#include "receiver/phase_one.h"

namespace rcv {
namespace {

// A calibration as the receiver makes it, from the TCP segment size that
// gives this largest packet (12 bytes more than the segment), so the
// smallest packet follows the receiver's own rule.
static PathCalibration calibration_for(int32_t max_packet_size,
                                       int32_t max_train_length) {
  PathCalibration c;
  // The argument is the segment size, so 1472 is asked for as 1460. The check that follows
  // confirms that the requested size came back, since the tables' figures depend on it.
  set_packet_sizes(max_packet_size - 12, c);
  EXPECT_EQ(c.max_packet_size, max_packet_size);
  c.max_train_length = max_train_length;
  return c;
}

TEST(PlanPhaseOne, IncrementAndLengthLimit) {
  struct Case {
    const char* name;
    int32_t max_packet_size;
    int32_t max_train_length;
    PhaseOnePlan expected;
  };
  // The expected values are train length, first size, increment and length limit. For the largest
  // packets the increment is (16384 - 572) / 40 + 1 = 396; for the small ones the range is empty
  // and only the + 1 is left. The last three cases sit on both sides of the limit's switch at 12.
  constexpr Case cases[] = {
      {"Ethernet", 1472, 48, {2, 572, 23, 12}},
      {"largest packets", 16384, 48, {2, 572, 396, 12}},
      {"small packets", 500, 48, {2, 500, 1, 12}},
      {"shortest trains", 1472, 2, {2, 572, 23, 2}},
      {"11 still limits to 2", 1472, 11, {2, 572, 23, 2}},
      {"12 limits to 3", 1472, 12, {2, 572, 23, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PhaseOnePlan p =
        plan_phase_one(calibration_for(c.max_packet_size, c.max_train_length));
    EXPECT_EQ(p.train_length, c.expected.train_length);
    EXPECT_EQ(p.packet_size, c.expected.packet_size);
    EXPECT_EQ(p.size_increment, c.expected.size_increment);
    EXPECT_EQ(p.length_limit, c.expected.length_limit);
  }
}

// Packet sizes of the 40 steps when no step has trains to ignore.
static std::array<int32_t, PHASE_ONE_STEPS> clean_sizes(
    int32_t max_packet_size) {
  // The 48 only sets the length limit, which plays no part while no train is ignored.
  const PhaseOnePlan plan = plan_phase_one(calibration_for(max_packet_size, 48));
  PhaseOneStep step{plan.train_length, plan.packet_size};
  std::array<int32_t, PHASE_ONE_STEPS> sizes{};
  for (int32_t& size : sizes) {
    // Stored before advancing, so sizes[0] is the plan's own first size and the result of the 40th
    // advance is not recorded.
    size = step.packet_size;
    EXPECT_EQ(advance_phase_one(plan, max_packet_size, 0, step),
              StepVerdict::NEXT);
    EXPECT_EQ(step.train_length, 2);
  }
  return sizes;
}

TEST(AdvancePhaseOne, CleanSizeSequences) {
  struct Case {
    const char* name;
    int32_t max_packet_size;
    int32_t first;
    int32_t increment;
  };
  // increment is the growth seen between steps, not the plan's size_increment; the two differ once
  // the cap holds the size back.
  constexpr Case cases[] = {
      // 572, 595, ..., 1469: printed 600B to 1497B.
      {"Ethernet", 1472, 572, 23},
      // 572 to 16016.
      {"largest packets", 16384, 572, 396},
      // The increment of 1 is capped: every step uses 500 bytes.
      {"small packets", 500, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<int32_t, PHASE_ONE_STEPS> sizes =
        clean_sizes(c.max_packet_size);
    for (int32_t i = 0; i < PHASE_ONE_STEPS; ++i) {
      EXPECT_EQ(sizes[i], c.first + i * c.increment) << "step " << i;
    }
  }
  // The last size is 572 + 39 * 23 = 1469, and 28 header bytes make it 1497, three short of the
  // 1500 that the largest packet would give.
  EXPECT_EQ(clean_sizes(1472)[PHASE_ONE_STEPS - 1] + 28, 1497);
  EXPECT_EQ(clean_sizes(16384)[PHASE_ONE_STEPS - 1], 16016);
}

TEST(PhaseOnePercent, CompletedFigures) {
  // Halves are cut off, not rounded: step 1 is 2.5 and gives 2, step 39 is 97.5 and gives 97.
  constexpr std::array<int32_t, PHASE_ONE_STEPS> expected = {
      0,  2,  5,  7,  10, 12, 15, 17, 20, 22, 25, 27, 30, 32,
      35, 37, 40, 42, 45, 47, 50, 52, 55, 57, 60, 62, 65, 67,
      70, 72, 75, 77, 80, 82, 85, 87, 90, 92, 95, 97};
  for (int32_t step = 0; step < PHASE_ONE_STEPS; ++step) {
    EXPECT_EQ(phase_one_percent(step), expected[step]) << "step " << step;
  }
}

TEST(AdvancePhaseOne, IgnoredTrainsAdjustOrAbort) {
  struct Case {
    const char* name;
    int32_t max_train_length;  // sets the length limit
    PhaseOneStep before;
    int32_t ignored;
    StepVerdict verdict;
    PhaseOneStep after;
    // Cases that leave this out run a full step of 25 trains.
    int32_t trains = PHASE_ONE_TRAINS_PER_STEP;  // good trains of the step
  };
  // Six of 25 sit exactly on the tolerance (150 <= 150) and seven exceed it (175 > 150). With five
  // trains, one ignored passes (25 <= 30) and two do not (50 > 30). From 1400 bytes the next size
  // would be 1400 + 23 + 275 = 1698, so it is capped at 1472.
  constexpr Case cases[] = {
      {"six ignored: no adjustment", 48, {2, 572}, 6, StepVerdict::NEXT,
       {2, 595}},
      // A shortened step keeps the share: more than 6 of 25.
      {"two of ten ignored: no adjustment", 48, {2, 572}, 2, StepVerdict::NEXT,
       {2, 595}, 10},
      {"three of ten ignored: adjusted", 48, {2, 572}, 3,
       StepVerdict::ADJUSTED, {3, 870}, 10},
      {"two of five ignored: aborts at limit 2", 11, {2, 572}, 2,
       StepVerdict::ABORT, {2, 572}, 5},
      {"one of five ignored: no adjustment", 11, {2, 572}, 1,
       StepVerdict::NEXT, {2, 595}, 5},
      // min(595 + 275, 1472) = 870, printed as 898.
      {"seven ignored: one packet more, 275 bytes more", 48, {2, 572}, 7,
       StepVerdict::ADJUSTED, {3, 870}},
      {"adjusted size stays within the largest", 48, {5, 1400}, 7,
       StepVerdict::ADJUSTED, {6, 1472}},
      {"limit 2: the first such step aborts", 11, {2, 572}, 7,
       StepVerdict::ABORT, {2, 572}},
      {"limit 3: one adjustment allowed", 12, {2, 572}, 7,
       StepVerdict::ADJUSTED, {3, 870}},
      {"limit 3: the next such step aborts", 12, {3, 870}, 25,
       StepVerdict::ABORT, {3, 870}},
      {"limit 12 reached", 48, {12, 900}, 7, StepVerdict::ABORT, {12, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PhaseOnePlan plan =
        plan_phase_one(calibration_for(1472, c.max_train_length));
    PhaseOneStep step = c.before;
    EXPECT_EQ(advance_phase_one(plan, 1472, c.ignored, step, c.trains),
              c.verdict);
    // Checked for aborts too, where after equals before: the step must come back untouched.
    EXPECT_EQ(step.train_length, c.after.train_length);
    EXPECT_EQ(step.packet_size, c.after.packet_size);
  }
}

}  // namespace
}  // namespace rcv
