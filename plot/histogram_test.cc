/*
 * Checks how build_histogram aligns, widens and refuses bins, and how auto_bin_width picks a width
 * from the rates alone. The samples are small enough to work out by hand, and the histogram tests
 * start each build from a fresh Histogram, so none depends on another's result.
 */
#include "plot/histogram.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace plot {
namespace {

TEST(BuildHistogram, BinsAlignToMultiplesOfTheWidth) {
  // 100.0 sits on an edge and belongs to the bin that starts there.
  std::vector<double> rates = {97.1, 98.9, 99.0, 100.0, 100.4, 101.9};
  Histogram h;
  ASSERT_TRUE(build_histogram(rates, 1.0, h));
  EXPECT_DOUBLE_EQ(h.first_low_mbps, 97.0);
  EXPECT_EQ(h.widen_factor, 1);
  EXPECT_EQ(h.counts, (std::vector<int>{1, 1, 1, 2, 1}));
  EXPECT_EQ(h.max_count, 2);
}

TEST(BuildHistogram, SkipsRatesThatAreNotFinite) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  std::vector<double> rates = {nan, 5.0, inf, 5.2};
  Histogram h;
  ASSERT_TRUE(build_histogram(rates, 0.5, h));
  EXPECT_EQ(h.counts, (std::vector<int>{2}));
}

TEST(BuildHistogram, WidensWhenTooManyBinsWouldBeNeeded) {
  // A kbps resolution over rates up to 1000 Mbps would need 10^6 bins.
  std::vector<double> rates = {0.5, 1000.0};
  Histogram h;
  ASSERT_TRUE(build_histogram(rates, 0.001, h));
  EXPECT_LE(h.counts.size(), static_cast<size_t>(MAX_BINS));
  // About 999501 bins would be needed, so the factor is ceil(999501 / 398) = 2512, which leaves
  // 399 bins of 2.512 Mbps.
  EXPECT_GT(h.widen_factor, 1);
  EXPECT_DOUBLE_EQ(h.bin_width_mbps, 0.001 * h.widen_factor);
  EXPECT_EQ(h.counts.front() + h.counts.back(), 2);
}

TEST(BuildHistogram, UnusableInputGivesNoHistogram) {
  struct Case {
    const char* name;
    std::vector<double> rates;
    double width;
  };
  // In the last case the bin count overflows to infinity, so the widening factor exceeds its limit
  // and the build stops before any cast to int.
  const Case cases[] = {
      {"no rates", {}, 1.0},
      {"only NaN", {std::nan("")}, 1.0},
      {"zero width", {1.0}, 0.0},
      {"negative width", {1.0}, -2.0},
      {"NaN width", {1.0}, std::nan("")},
      {"width far below the spread", {0.0, 1e300}, 1e-300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Histogram h;
    EXPECT_FALSE(build_histogram(c.rates, c.width, h));
    EXPECT_TRUE(h.counts.empty());
  }
}

TEST(AutoBinWidth, RoundedTenthOfTheSpread) {
  // A tenth of the 12 Mbps spread is 1.2, which nice_step rounds down to 1.
  EXPECT_DOUBLE_EQ(auto_bin_width(std::vector<double>{940.0, 952.0}), 1.0);
  EXPECT_DOUBLE_EQ(auto_bin_width(std::vector<double>{10.0, 30.0}), 2.0);
  // All equal: a tenth of the rate itself.
  EXPECT_DOUBLE_EQ(auto_bin_width(std::vector<double>{50.0, 50.0}), 5.0);
  // A single zero rate has neither spread nor size, so the lower limit on the width applies.
  EXPECT_DOUBLE_EQ(auto_bin_width(std::vector<double>{0.0}), 0.001);
}

}  // namespace
}  // namespace plot
