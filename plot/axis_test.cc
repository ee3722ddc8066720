#include "plot/axis.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace plot {
namespace {

// n copies of rate.
std::vector<double> repeat(int n, double rate) {
  return std::vector<double>(static_cast<size_t>(n), rate);
}

// rates followed by more.
std::vector<double> with(std::vector<double> rates,
                         const std::vector<double>& more) {
  rates.insert(rates.end(), more.begin(), more.end());
  return rates;
}

// A body of 1000 rates spread evenly from lo to lo + 120 Mbps.
std::vector<double> spread_body(double lo = 20.0) {
  std::vector<double> rates;
  for (int i = 0; i < 1000; i++) rates.push_back(lo + 120.0 * i / 999.0);
  return rates;
}

TEST(RateBody, StraysCannotStretchIt) {
  struct Case {
    const char* name;
    std::vector<double> rates;
    double bin_width;
    double lo;  // expected body
    double hi;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // Three strays at 550 Mbps among 1003 rates: the body ends at the
      // 97.5th percentile (rate 977 of the body, 137.36 Mbps) plus half
      // the central width (from rate 25, 23.00 Mbps), not at 550.
      {"strays far above", with(spread_body(), {550.0, 551.0, 552.0}), 1.0,
       20.0, 137.36 + 0.5 * (137.36 - 23.00)},
      // Nor far below: percentiles at rates 23 and 974 of the body.
      {"strays far below", with(spread_body(400.0), {0.5, 1.0}), 1.0,
       402.76 - 0.5 * (517.00 - 402.76), 520.0},
      // No strays: the whole sample, never more.
      {"a sample without strays", spread_body(), 1.0, 20.0, 140.0},
      // All but two rates equal: ten bin widths around them stay on the
      // axis, so a neighbour one Mbps off is kept and one 30 Mbps off is not.
      {"tight body, near neighbours", with(repeat(60, 100.0), {99.0, 101.0}),
       0.115, 99.0, 101.0},
      {"tight body, far neighbour", with(repeat(60, 100.0), {99.0, 130.0}),
       0.115, 99.0, 101.15},
      // Too few rates to leave any out at the percentiles.
      {"small sample", {230.0, 224.0, 235.0, 229.0}, 0.0, 224.0, 235.0},
      {"all equal", repeat(20, 40.0), 0.0, 40.0, 40.0},
      {"not finite rates ignored", with(repeat(20, 40.0), {nan, INFINITY}),
       1.0, 40.0, 40.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double lo = -1.0;
    double hi = -1.0;
    ASSERT_TRUE(rate_body(c.rates, c.bin_width, lo, hi));
    EXPECT_NEAR(lo, c.lo, 0.01);
    EXPECT_NEAR(hi, c.hi, 0.01);
  }
}

TEST(RateBody, NoFiniteRateGivesNoBody) {
  const std::vector<double> none = {std::nan(""), -INFINITY};
  double lo = 7.0;
  double hi = 8.0;
  EXPECT_FALSE(rate_body(none, 1.0, lo, hi));
  EXPECT_FALSE(rate_body({}, 1.0, lo, hi));
  EXPECT_EQ(lo, 7.0);
  EXPECT_EQ(hi, 8.0);
}

TEST(CountOutliers, BothSidesAndTheirReach) {
  const std::vector<double> rates = {0.5, 10.0, 50.0, 60.0, 70.0,
                                     724.0, 171.0, std::nan("")};
  Outliers o = count_outliers(rates, 50.0, 70.0);
  EXPECT_EQ(o.below, 2);
  EXPECT_EQ(o.above, 2);
  EXPECT_EQ(o.lowest_mbps, 0.5);
  EXPECT_EQ(o.highest_mbps, 724.0);
  // The ends of the axis themselves are on it.
  o = count_outliers(rates, 0.5, 724.0);
  EXPECT_EQ(o.below + o.above, 0);
}

}  // namespace
}  // namespace plot
