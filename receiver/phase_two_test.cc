/*
 * Checks how Phase II turns its rates into an ADR, without receiving any trains. The first two
 * tests cover the trimmed ranges and the statistics computed from them; the others pass hand-made
 * mode tables to estimate_adr and compare both the result and the text it writes. Those use the
 * PhasesOutput fixture, whose logged() and shown() give the log and the screen output separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "receiver/mode_table_test_util.h"
#include "receiver/phase_two.h"
#include "receiver/state.h"

namespace rcv {
namespace {

TEST(PhaseTwoTrim, IndexRangesStayInsideTheSortedRates) {
  struct Case {
    const char* name;
    int32_t accepted;
    int32_t mean_count;
    int32_t sd_count;
  };
  constexpr Case cases[] = {
      // Mean over 10..488, sd over 10..489 of the 499 sorted rates.
      {"all accepted", 500, 479, 480},
      // The fewest that leave a mean: index 10, sd over 10..11 of 21.
      {"22 accepted", 22, 1, 2},
      {"21 accepted: nothing", 21, 0, 0},
      {"one accepted", 1, 0, 0},
      {"none accepted", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrimmedRange r = phase_two_trim(c.accepted);
    EXPECT_EQ(r.first, 10);
    EXPECT_EQ(r.mean_count, c.mean_count);
    EXPECT_EQ(r.sd_count, c.sd_count);
    // Without counts there is no range to check, and first alone would already lie beyond the few
    // sorted rates.
    if (r.sd_count > 0) {
      EXPECT_LE(r.first + r.sd_count, c.accepted - 1);
    }
  }
}

TEST(PhaseTwoStatistics, TrimmedMeanAndDeviation) {
  struct Case {
    const char* name;
    int32_t accepted;
    double mean;
    double sd;
  };
  // The mean of 10..488 is (10 + 488) / 2 = 249, and n consecutive integers have a sample variance
  // of n(n + 1) / 12. With 22 accepted the deviation covers just 10 and 11: 2 * 3 / 12 = 0.5.
  const Case cases[] = {
      // Sorted rates are 0, 1, 2, ...: the mean of 10..488 is 249, the sd
      // of 480 consecutive values sqrt(480 x 481 / 12).
      {"all accepted", 500, 249.0, std::sqrt(480.0 * 481.0 / 12.0)},
      {"22 accepted", 22, 10.0, std::sqrt(0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the accepted - 1 sorted rates, then a value nobody may read.
    std::vector<double> sorted(c.accepted - 1);
    for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    sorted.push_back(1e9);
    const TrimmedStats s = phase_two_statistics(sorted, c.accepted);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_NEAR(s.sd, c.sd, 1e-9);
  }
  // 20 sorted rates stand for 21 accepted, one below the minimum. NaN compares unequal even to
  // itself, hence isnan.
  const std::vector<double> few(20, 100.0);
  EXPECT_TRUE(std::isnan(phase_two_statistics(few, 21).mean));
}

TEST_F(PhasesOutput, AdrFromZeroOrOneMode) {
  struct Case {
    const char* name;
    int32_t modes;  // 0 or 1: the mode 104..106, centre 105
    TrimmedStats stats;
    double mean_rate;
    double expected;
  };
  // 5.0 / 100.0 and 90.0 / 100.0 round to the same doubles as the literals 0.05 and 0.9, so these
  // cases really sit on the thresholds and would fail if a comparison became inclusive.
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
  // The warning and the figures belong to two or more modes; none of these cases may write
  // anything.
  EXPECT_EQ(logged(), "");
}

TEST_F(PhasesOutput, AdrFromSeveralModesTakesTheBestFigureFirstOnTies) {
  struct Case {
    const char* name;
    double second_kurtosis;
    double expected;
  };
  // The modes have their centres at 99 and 121, neither equal to the trimmed mean of 101 passed
  // below, so a wrong fallback to the mean would show.
  constexpr Case cases[] = {
      {"equal figures: the first found", 100.0, 99.0},
      {"second better", 100.5, 121.0},
      {"second worse", 99.5, 99.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModeTable table = table_of(
        {mode(98, 100, 50, 100.0), mode(120, 122, 50, c.second_kurtosis)});
    EXPECT_DOUBLE_EQ(estimate_adr(table, 500, {101.0, 9.0}, 100.0),
                     c.expected);
  }
  // Read after the loop, so the log covers more than one case; the equal-figures text is searched
  // for, not compared with the whole.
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
  // Must be set before estimate_adr runs, because its lines are written during the call.
  verbose_output = true;
  const ModeTable table =
      table_of({mode(98, 100, 50, 100.0), mode(120, 122, 50, 100.0)});
  estimate_adr(table, 500, {101.0, 9.0}, 100.0);
  EXPECT_EQ(shown(), logged());
  // Keeps the comparison above from passing with both texts empty.
  EXPECT_NE(shown().find("WARNING"), std::string::npos);
}

}  // namespace
}  // namespace rcv
