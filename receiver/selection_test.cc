/*
 * Runs choose_capacity on small hand-made mode tables with an ADR of 100 and bins of 5 Mbps, then
 * checks the kind and range it returns and the text it writes. The PhasesOutput fixture supplies
 * that text, as logged() for the log and shown() for what the user sees.
 */
#include "receiver/selection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "receiver/mode_table_test_util.h"
#include "receiver/phase_one.h"
#include "receiver/state.h"

namespace rcv {
namespace {

TEST_F(PhasesOutput, SelectionFromThePhaseOneModesAboveTheAdr) {
  struct Case {
    const char* name;
    std::array<ModeRecord, 3> modes;
    int32_t count;
    CapacityKind kind;
    double low;
    double high;
  };
  // ADR 100, bin 5; figures over 1000 sorted rates: count / 1000 x kurtosis.
  const Case cases[] = {
      {"no mode at all: the ADR mode", {}, 0, CapacityKind::ADR_MODE, 97.5,
       102.5},
      {"a mode ending at the ADR is not listed",
       {mode(95, 100, 40, 50.0)}, 1, CapacityKind::ADR_MODE, 97.5, 102.5},
      {"the one mode above",
       {mode(95, 100, 40, 50.0), mode(110, 115, 30, 50.0)}, 2,
       CapacityKind::PHASE_ONE_MODE, 110, 115},
      {"a mode reaching above the ADR counts",
       {mode(99, 101, 30, 50.0)}, 1, CapacityKind::PHASE_ONE_MODE, 99, 101},
      {"the best figure wins",
       {mode(110, 115, 30, 50.0), mode(140, 145, 30, 60.0),
        mode(120, 125, 30, 55.0)},
       3, CapacityKind::PHASE_ONE_MODE, 140, 145},
      {"equal figures: the first",
       {mode(110, 115, 30, 50.0), mode(140, 145, 30, 50.0)}, 2,
       CapacityKind::PHASE_ONE_MODE, 110, 115},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseOneResult phase_one;
    phase_one.completed = true;
    phase_one.sorted_count = 1000;
    for (int32_t i = 0; i < c.count; ++i) phase_one.modes.modes[i] = c.modes[i];
    phase_one.modes.count = c.count;
    const CapacityChoice choice = choose_capacity(phase_one, 100.0, 5.0);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_DOUBLE_EQ(choice.range.low, c.low);
    EXPECT_DOUBLE_EQ(choice.range.high, c.high);
  }
}

TEST_F(PhasesOutput, SelectionListsCandidatesThenTheChoice) {
  PhaseOneResult phase_one;
  phase_one.completed = true;
  // With 999 rates the figure is 60 / 999 x 144.83 = 8.698, shown as 8.70; dividing by 1000 would
  // show 8.69.
  phase_one.sorted_count = 999;
  phase_one.modes = table_of(
      {mode(95, 100, 40, 50.0), mode(110, 115, 60, 144.83)});
  choose_capacity(phase_one, 100.0, 5.0);
  EXPECT_EQ(logged(),
            "\n--> Possible capacity values:\n"
            "\t 110 Mbps to 115 Mbps  - Figure of merit: 8.70\n");

  PhaseOneResult no_modes;
  no_modes.completed = true;
  choose_capacity(no_modes, 100.0, 5.0);
  // Both ends lie exactly halfway and round to the even number: 97.5 prints as 98 and 102.5 as
  // 102.
  EXPECT_NE(logged().find("\n--> Possible capacity values:\n"
                          "\t 98 Mbps to 102 Mbps  - ADR mode\n"),
            std::string::npos);
  // Verbose output was not turned on here, so the candidates reach the log alone.
  EXPECT_EQ(shown(), "");
}

TEST_F(PhasesOutput, AbortedPhaseOneGivesALowerBound) {
  verbose_output = true;
  // completed is left at its default, which is what marks the phase as aborted.
  PhaseOneResult aborted;
  // Even a stored mode above the ADR is not considered after an abort.
  aborted.modes = table_of({mode(140, 145, 30, 60.0)});
  const CapacityChoice choice = choose_capacity(aborted, 100.0, 5.0);
  EXPECT_EQ(choice.kind, CapacityKind::LOWER_BOUND);
  EXPECT_DOUBLE_EQ(choice.range.low, 97.5);
  EXPECT_DOUBLE_EQ(choice.range.high, 102.5);
  EXPECT_EQ(logged(),
            "--> Phase I was aborted.\n--> The following estimate is a lower "
            "bound for the path capacity.\n ");
  EXPECT_EQ(shown(), logged());
}

}  // namespace
}  // namespace rcv
