#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "receiver/phase_two.h"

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
  const std::vector<double> few(20, 100.0);
  EXPECT_TRUE(std::isnan(phase_two_statistics(few, 21).mean));
}

}  // namespace
}  // namespace rcv
