/*
 * Checks the sort and the sample statistics to the exact value, down to the sign of a zero. Tables
 * of cases run in a loop, with SCOPED_TRACE naming the case that failed, and separate tests cover
 * stability, NaN, oversized counts and summing order. Results that could differ only in a zero's
 * sign are compared by their bits, since == treats 0.0 and -0.0 as equal.
 */
#include "receiver/stats.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace rcv {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Same bits, so NaN equals NaN and negative zero differs from zero.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SortAscending, OrdersCopiesAndLeavesTheSource) {
  struct Case {
    const char* name;
    std::array<double, 6> source;
    int64_t n;
    std::array<double, 6> expected;  // whole destination, pre-filled with 7
  };
  // The 7s show how far the sort wrote: with n = 4 the last two slots must still hold 7, and with
  // n <= 0 all six must.
  constexpr Case cases[] = {
      {"three values", {3, 1, 2, 0, 0, 0}, 3, {1, 2, 3, 7, 7, 7}},
      {"one value is copied", {4, 1, 0, 0, 0, 0}, 1, {4, 7, 7, 7, 7, 7}},
      {"zero count touches nothing", {3, 1, 2, 0, 0, 0}, 0, {7, 7, 7, 7, 7, 7}},
      {"negative count touches nothing", {3, 1, 0, 0, 0, 0}, -4,
       {7, 7, 7, 7, 7, 7}},
      {"only the first n values", {5, 4, 3, 2, 1, 0}, 4, {2, 3, 4, 5, 7, 7}},
      {"reverse order", {6, 5, 4, 3, 2, 1}, 6, {1, 2, 3, 4, 5, 6}},
      {"duplicates", {2, 1, 2, 1, 2, 1}, 6, {1, 1, 1, 2, 2, 2}},
      {"infinities", {HUGE_VAL, -HUGE_VAL, 0, 0, 0, 0}, 3,
       {-HUGE_VAL, 0, HUGE_VAL, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<double, 6> source = c.source;
    std::array<double, 6> destination;
    destination.fill(7.0);
    sort_ascending(source, destination, c.n);
    EXPECT_EQ(destination, c.expected);
    EXPECT_EQ(source, c.source);
  }
}

TEST(SortAscending, IsStable) {
  // -0.0 and 0.0 compare equal; their bits show which came first.
  const std::array<double, 5> source = {0.0, -1.0, -0.0, 0.0, -0.0};
  std::array<double, 5> destination{};
  // Only -1.0 moves: 0.0 > -1.0 shifts the first zero right, while 0.0 > -0.0 is false, so the
  // zeros keep their order.
  sort_ascending(source, destination, 5);
  const std::array<double, 5> expected = {-1.0, 0.0, -0.0, 0.0, -0.0};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(same_bits(destination[i], expected[i]));
  }
}

TEST(SortAscending, NaNStopsTheMoveAndNothingIsLost) {
  // A value never moves past a NaN, so each side of it is sorted alone.
  const std::array<double, 6> source = {3.0, 1.0, NaN, 2.0, 0.5, 9.0};
  std::array<double, 6> destination{};
  // 2.0 stays behind the NaN because NaN > 2.0 is false; 0.5 then passes 2.0 and stops at the same
  // place.
  sort_ascending(source, destination, 6);
  EXPECT_EQ(destination[0], 1.0);
  EXPECT_EQ(destination[1], 3.0);
  EXPECT_TRUE(std::isnan(destination[2]));
  EXPECT_EQ(destination[3], 0.5);
  EXPECT_EQ(destination[4], 2.0);
  EXPECT_EQ(destination[5], 9.0);
}

TEST(SortAscending, CountBeyondTheSpansStaysInside) {
  std::vector<double> source = {3.0, 2.0, 1.0};
  std::vector<double> destination(2, 7.0);
  // The count 10 is cut to 3 by the source and to 2 by the destination before anything is copied,
  // so 1.0 never takes part.
  sort_ascending(source, destination, 10);
  EXPECT_EQ(destination, (std::vector<double>{2.0, 3.0}));
}

TEST(SampleStatistics, ValuesBitForBit) {
  struct Case {
    const char* name;
    std::array<double, 5> values;
    int64_t n;
    double mean;
    double std_dev;
    double kurtosis;
  };
  // For 1 to 4 the squared deviations sum to 5, giving 5 / 3 under the root but a variance of 5 /
  // 4 = 1.25 in the kurtosis; the fourth powers sum to 10.25. With n = 0 the deviation is the root
  // of 0.0 / -1, which is -0.0. A NaN variance is not equal to 0.0, so that case yields NaN and
  // not KURTOSIS_NONE.
  const Case cases[] = {
      {"1 to 4", {1, 2, 3, 4, 0}, 4, 2.5, std::sqrt(5.0 / 3.0),
       10.25 / (1.25 * 1.25)},
      {"-1 -1 1 1: n times the textbook ratio", {-1, -1, 1, 1, 0}, 4, 0.0,
       std::sqrt(4.0 / 3.0), 4.0},
      {"1 2 3", {1, 2, 3, 0, 0}, 3, 2.0, 1.0, 4.5},
      {"equal values have no kurtosis", {5, 5, 5, 5, 5}, 5, 5.0, 0.0,
       KURTOSIS_NONE},
      {"two values have no kurtosis", {1, 3, 0, 0, 0}, 2, 2.0, std::sqrt(2.0),
       KURTOSIS_NONE},
      {"one value: std-dev is 0 / 0", {8, 0, 0, 0, 0}, 1, 8.0, NaN,
       KURTOSIS_NONE},
      {"zero count: mean is 0 / 0", {8, 0, 0, 0, 0}, 0, NaN, -0.0,
       KURTOSIS_NONE},
      {"negative count: negative zeros", {8, 0, 0, 0, 0}, -3, -0.0, -0.0,
       KURTOSIS_NONE},
      {"a NaN spreads", {1, NaN, 3, 0, 0}, 3, NaN, NaN, NaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double mean = sample_mean(c.values, c.n);
    const double std_dev = sample_std_dev(c.values, c.n);
    const double kurtosis =
        sample_kurtosis(c.values, static_cast<int32_t>(c.n));
    // NaN has many bit patterns, and a computed one need not match the constant, so two NaNs of
    // different bits also pass.
    EXPECT_TRUE(same_bits(mean, c.mean) ||
                (std::isnan(mean) && std::isnan(c.mean)))
        << mean;
    EXPECT_TRUE(same_bits(std_dev, c.std_dev) ||
                (std::isnan(std_dev) && std::isnan(c.std_dev)))
        << std_dev;
    EXPECT_TRUE(same_bits(kurtosis, c.kurtosis) ||
                (std::isnan(kurtosis) && std::isnan(c.kurtosis)))
        << kurtosis;
  }
}

TEST(SampleStatistics, NegativeZeroIsNegative) {
  const std::array<double, 1> values = {8.0};
  EXPECT_TRUE(std::signbit(sample_mean(values, -1)));
  EXPECT_TRUE(std::signbit(sample_std_dev(values, 0)));
  EXPECT_TRUE(std::signbit(sample_std_dev(values, -2)));
  EXPECT_TRUE(std::isnan(sample_mean(values, 0)));
}

TEST(SampleStatistics, SumsInIndexOrder) {
  // 1e16 + 1 + 1 loses both ones one at a time; a pairwise or reordered
  // sum would keep them.
  const std::array<double, 3> values = {1e16, 1.0, 1.0};
  // Doubles near 1e16 are 2 apart, so each 1e16 + 1 rounds back to 1e16. With the ones first,
  // their sum of 2 is large enough to survive.
  EXPECT_TRUE(same_bits(sample_mean(values, 3), 1e16 / 3.0));
  const std::array<double, 3> reordered = {1.0, 1.0, 1e16};
  EXPECT_TRUE(same_bits(sample_mean(reordered, 3), (2.0 + 1e16) / 3.0));
}

}  // namespace
}  // namespace rcv
