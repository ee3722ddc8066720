#include "receiver/mode_table.h"
#include "receiver/phase_two.h"
#include "receiver/selection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "receiver/output_capture_test_util.h"
#include "receiver/state.h"

namespace rcv {
namespace {

using PhasesOutput = OutputCapture;

// Both counts get the same value, so the expected figures hold whichever of the two the figure of
// merit uses.
static ModeRecord mode(double low, double high, int64_t count,
                       double kurtosis) {
  ModeRecord m;
  m.mode_low = low;
  m.mode_high = high;
  m.mode_count = count;
  m.bell_count = count;
  m.bell_kurtosis = kurtosis;
  return m;
}

// Relies on a new ModeTable starting with count 0, and does not check the limit: pass at most
// MAX_NO_MODES records.
static ModeTable table_of(std::vector<ModeRecord> modes) {
  ModeTable table;
  for (const ModeRecord& m : modes) table.modes[table.count++] = m;
  return table;
}

TEST(FigureOfMerit, ModeShareTimesBellKurtosis) {
  // 60 / 999 x 144.83 is 8.698, printed as 8.70; dividing by 1000 instead would print 8.69, so the
  // text also pins the divisor.
  const double merit = figure_of_merit(mode(100, 100, 60, 144.83), 999);
  std::array<char, 32> text{};
  snprintf(text.data(), text.size(), "%.2f", merit);
  EXPECT_STREQ(text.data(), "8.70");
}

TEST(StoreMode, ReportsFullAfterStoringTheLastRecord) {
  ModeTable table;
  EXPECT_FALSE(store_mode(table, mode(1, 2, 16, 3.0)));
  // Moving count by hand leaves one free slot without storing all the records before it.
  table.count = MAX_NO_MODES - 1;
  // True means the table is now full, not that the record was refused: this one is stored in the
  // last slot.
  EXPECT_TRUE(store_mode(table, mode(5, 6, 20, 4.0)));
  EXPECT_EQ(table.count, MAX_NO_MODES);
  EXPECT_EQ(table.modes[MAX_NO_MODES - 1].mode_low, 5.0);
  // A full table is never written past its end.
  EXPECT_TRUE(store_mode(table, mode(7, 8, 20, 4.0)));
  EXPECT_EQ(table.count, MAX_NO_MODES);
}

// 51 rates around 100 with a few at 110: one mode at 100 with a bin of
// 0.5; the five rates at 110 are too few to be one.
static std::vector<double> clustered_rates() {
  std::vector<double> rates;
  const std::array<std::pair<double, int>, 7> groups = {
      {{97.0, 2}, {98.0, 4}, {99.0, 8}, {100.0, 20}, {101.0, 9}, {102.0, 3},
       {110.0, 5}}};
  // The groups are listed in rising order, so the rates come out sorted.
  for (const auto& [rate, times] : groups) rates.insert(rates.end(), times, rate);
  return rates;
}

TEST_F(PhasesOutput, CollectModesStoresReportedModesOnly) {
  const std::vector<double> rates = clustered_rates();
  std::array<int16_t, 60> available{};
  ModeTable table;
  collect_modes(rates, static_cast<int32_t>(rates.size()), 0.5, available,
                table, "\n-- header --\n", Level::VERBOSE);
  ASSERT_EQ(table.count, 1);
  EXPECT_EQ(table.modes[0].mode_low, 100.0);
  // The neighbours at 99 and 101 lie a full 1.0 away, outside a bin of 0.5, so the mode is the
  // single value 100 with just its 20 rates.
  EXPECT_EQ(table.modes[0].mode_high, 100.0);
  EXPECT_EQ(table.modes[0].mode_count, 20);
  const std::string log = logged();
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(log.rfind("\n-- header --\n\t* Mode:", 0), 0u) << log;
  EXPECT_EQ(log.back(), '\n');
  // The closing line is verbose: the screen ends with the mode lines.
  EXPECT_EQ(shown(), log.substr(0, log.size() - 1));
}

TEST_F(PhasesOutput, CollectModesWithTooFewRatesWritesHeaderAndClosing) {
  // One rate fewer than the 16 that mode detection needs, so even identical rates give no mode.
  const std::vector<double> rates(15, 100.0);
  std::array<int16_t, 15> available{};
  ModeTable table;
  collect_modes(rates, 15, 1.0, available, table, "H", Level::NORMAL);
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(logged(), "H\n");
  // At NORMAL the closing newline reaches the screen too, unlike in the VERBOSE case above.
  EXPECT_EQ(shown(), "H\n");
  // No rates at all: nothing is searched.
  collect_modes(rates, 0, 1.0, available, table, "H", Level::NORMAL);
  EXPECT_EQ(table.count, 0);
}

TEST_F(PhasesOutput, CollectModesEndsTheRunWhenTheTableFills) {
  int ctrl[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ctrl), 0);
  const std::vector<double> rates = clustered_rates();
  std::array<int16_t, 60> available{};
  static ModeTable table;
  // With one slot left, the single mode in these rates is enough to fill the table.
  table.count = MAX_NO_MODES - 1;
  sock_tcp = ctrl[0];
  // The death test runs the call in a child process, so the exit does not end the test program.
  // The child inherits the socket, and what it writes stays readable at the other end here.
  EXPECT_EXIT(collect_modes(rates, static_cast<int32_t>(rates.size()), 0.5,
                            available, table, "", Level::NORMAL),
              testing::ExitedWithCode(255), "Increase MAX_NO_MODES constant");
  sock_tcp = -1;
  // The run ended through the orderly goodbye: CONTINUE_ROUND, TERMINATE.
  std::array<uint8_t, 16> sent{};
  // The child has ended by now, so its bytes are already queued; MSG_DONTWAIT makes a missing
  // goodbye fail at once instead of hanging. The checks below read the same offset in two messages
  // of 8 bytes: 3, and 8 + 3 = 11.
  EXPECT_EQ(recv(ctrl[1], sent.data(), sent.size(), MSG_DONTWAIT), 16);
  EXPECT_EQ(sent[3], 8);
  EXPECT_EQ(sent[11], 3);
  close(ctrl[0]);
  close(ctrl[1]);
}

TEST_F(PhasesOutput, AdrFromZeroOrOneMode) {
  struct Case {
    const char* name;
    int32_t modes;  // 0 or 1: the mode 104..106, centre 105
    TrimmedStats stats;
    double mean_rate;
    double expected;
  };
  // The mode centre is taken only if sd/mean is below 0.05 and mean/mean_rate is above 0.9, both
  // strictly. Each of the last two cases sits on one limit while meeting the other: 5 / 100 = 0.05
  // with a ratio of 1.0, then 90 / 100 = 0.9 with an sd/mean of about 0.011.
  constexpr Case cases[] = {
      {"no mode: the trimmed mean", 0, {95.0, 3.8}, 100.0, 95.0},
      // sd/mean 0.04, mean/mean_rate 0.95.
      {"tight and near: the mode centre", 1, {95.0, 3.8}, 100.0, 105.0},
      {"sd/mean exactly 0.05: the mean", 1, {100.0, 5.0}, 100.0, 100.0},
      {"mean/mean_rate exactly 0.9: the mean", 1, {90.0, 1.0}, 100.0, 90.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModeTable table =
        c.modes == 0 ? ModeTable{} : table_of({mode(104, 106, 40, 50.0)});
    EXPECT_DOUBLE_EQ(estimate_adr(table, 499, c.stats, c.mean_rate),
                     c.expected);
  }
  // The warning belongs to tables with several modes; none or one stays silent.
  EXPECT_EQ(logged(), "");
}

TEST_F(PhasesOutput, AdrFromSeveralModesTakesTheBestFigureFirstOnTies) {
  struct Case {
    const char* name;
    double second_kurtosis;
    double expected;
  };
  constexpr Case cases[] = {
      {"equal figures: the first found", 100.0, 99.0},
      {"second better", 100.5, 121.0},
      {"second worse", 99.5, 99.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first figure is 50 / 500 x 100 = 10.00; the second is 10.00, 10.05 or 9.95. The result
    // is the winner's centre, 99 or 121, and not the trimmed mean of 101.
    const ModeTable table = table_of(
        {mode(98, 100, 50, 100.0), mode(120, 122, 50, c.second_kurtosis)});
    EXPECT_DOUBLE_EQ(estimate_adr(table, 500, {101.0, 9.0}, 100.0),
                     c.expected);
  }
  // The log holds the output of all three cases; only the first, with equal figures, prints 10.00
  // twice.
  const std::string log = logged();
  EXPECT_NE(log.find("\n    WARNING: Phase II did not lead to unimodal "
                     "distribution.\n        The ADR estimate may be wrong. "
                     "Run again later. \n\n\t 98 Mbps to 100 Mbps  - Figure of "
                     "merit: 10.00\n\t 120 Mbps to 122 Mbps  - Figure of "
                     "merit: 10.00\n"),
            std::string::npos)
      << log;
  // Verbose lines: not on the screen unless -v.
  EXPECT_EQ(shown(), "");
}

TEST_F(PhasesOutput, AdrWarningShownWithVerbose) {
  verbose_output = true;
  const ModeTable table =
      table_of({mode(98, 100, 50, 100.0), mode(120, 122, 50, 100.0)});
  estimate_adr(table, 500, {101.0, 9.0}, 100.0);
  EXPECT_EQ(shown(), logged());
  EXPECT_NE(shown().find("WARNING"), std::string::npos);
}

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
    // Without a candidate the range is the ADR plus and minus half a bin, 97.5 to 102.5. A mode is
    // a candidate when its high end is strictly above the ADR, so 95..100 is out and 99..101 is
    // in. In the three-mode case the figures are 1.5, 1.8 and 1.65: the winner is in the middle,
    // so taking the first or the last would fail.
    const CapacityChoice choice = choose_capacity(phase_one, 100.0, 5.0);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_DOUBLE_EQ(choice.range.low, c.low);
    EXPECT_DOUBLE_EQ(choice.range.high, c.high);
  }
}

TEST_F(PhasesOutput, SelectionListsCandidatesThenTheChoice) {
  PhaseOneResult phase_one;
  phase_one.completed = true;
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
  // The bounds 97.5 and 102.5 are exact halves, which printf rounds to the even neighbour: 98 and
  // 102. A search is used because the log still holds the first call's lines.
  EXPECT_NE(logged().find("\n--> Possible capacity values:\n"
                          "\t 98 Mbps to 102 Mbps  - ADR mode\n"),
            std::string::npos);
  EXPECT_EQ(shown(), "");
}

TEST_F(PhasesOutput, AbortedPhaseOneGivesALowerBound) {
  verbose_output = true;
  // The test depends on completed being false by default, which marks the phase as aborted.
  PhaseOneResult aborted;
  // Even a stored mode above the ADR is not considered after an abort.
  aborted.modes = table_of({mode(140, 145, 30, 60.0)});
  const CapacityChoice choice = choose_capacity(aborted, 100.0, 5.0);
  EXPECT_EQ(choice.kind, CapacityKind::LOWER_BOUND);
  EXPECT_DOUBLE_EQ(choice.range.low, 97.5);
  EXPECT_DOUBLE_EQ(choice.range.high, 102.5);
  // The exact match also shows that no list of possible capacity values is written after an abort.
  EXPECT_EQ(logged(),
            "--> Phase I was aborted.\n--> The following estimate is a lower "
            "bound for the path capacity.\n ");
  EXPECT_EQ(shown(), logged());
}

}  // namespace
}  // namespace rcv
