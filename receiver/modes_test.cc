#include "receiver/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "receiver/output_capture_test_util.h"
#include "receiver/state.h"
#include "receiver/stats.h"

namespace rcv {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A stretch of equal rates.
struct RateRun {
  double rate = 0.0;
  int count = 0;
};

std::vector<double> rates_of(std::span<const RateRun> runs) {
  std::vector<double> rates;
  for (const RateRun& run : runs) rates.insert(rates.end(), run.count, run.rate);
  return rates;
}

// Captures what detect_mode writes to the log and the screen.
using DetectModeOutput = OutputCapture;

// Marks a record so a test sees which fields a call left alone.
constexpr ModeRecord UNTOUCHED = {-7.0, -8.0, -9, -10, -11.0, -12.0, -13.0};

bool same_record(const ModeRecord& a, const ModeRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The worked sample: 51 rates around 100 Mbps and a separate cluster at 110.
constexpr RateRun WORKED[] = {{97.0, 2},  {98.0, 4},  {99.0, 8}, {100.0, 20},
                          {101.0, 9}, {102.0, 3}, {110.0, 5}};

TEST_F(DetectModeOutput, WorkedSampleWithNarrowBins) {
  const std::vector<double> rates = rates_of(WORKED);
  std::vector<int16_t> available(rates.size(), 1);
  ModeRecord record = UNTOUCHED;
  EXPECT_EQ(detect_mode(rates, available, 51, record, 0.5), MODE_FOUND);
  EXPECT_EQ(record.mode_low, 100.0);
  EXPECT_EQ(record.mode_high, 100.0);
  EXPECT_EQ(record.mode_count, 20);
  EXPECT_EQ(record.bell_count, 46);
  EXPECT_EQ(record.bell_low, 97.0);
  EXPECT_EQ(record.bell_high, 102.0);
  EXPECT_NEAR(record.bell_kurtosis, 144.83, 0.01);
  EXPECT_EQ(record.bell_kurtosis,
            sample_kurtosis(std::span<const double>(rates).first(46), 46));
  for (size_t i = 0; i < available.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(available[i], i <= 45 ? 0 : 1);
  }
  const std::string expected =
      "\t* Mode: 100 Mbps to 100 Mbps  - 20 measurements\n"
      "\t  Modal bell: 46 measurements - low : 97 Mbps - high : 102 Mbps \n";
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(logged(), expected);

  // The next call finds the cluster at 110 and reports no mode for it. Its
  // bell ignores the flags and reaches back into the 102s already taken.
  ModeRecord next = UNTOUCHED;
  EXPECT_EQ(detect_mode(rates, available, 51, next, 0.5), MODE_NOT_SHOWN);
  EXPECT_EQ(next.mode_count, 5);
  EXPECT_EQ(next.bell_count, 8);
  EXPECT_EQ(next.bell_low, 102.0);
  EXPECT_EQ(next.bell_high, 110.0);
  EXPECT_EQ(next.mode_low, UNTOUCHED.mode_low);
  EXPECT_EQ(next.bell_kurtosis, UNTOUCHED.bell_kurtosis);
  EXPECT_EQ(detect_mode(rates, available, 51, next, 0.5), MODE_NONE_LEFT);
  EXPECT_EQ(shown(), expected);
}

TEST_F(DetectModeOutput, MainCaseWithQuietScreen) {
  normal_output = false;
  const std::vector<double> rates = rates_of(WORKED);
  std::vector<int16_t> available(rates.size(), 1);
  ModeRecord record;
  EXPECT_EQ(detect_mode(rates, available, 51, record, 0.5), MODE_FOUND);
  EXPECT_EQ(shown(), "");
  EXPECT_NE(logged().find("Modal bell: 46 measurements"),
            std::string::npos);
}

TEST_F(DetectModeOutput, BellGrowthExamples) {
  struct Case {
    const char* name;
    RateRun runs[11];
    double bin_width;
    double result;
    int64_t mode_count;
    double mode_low;
    double mode_high;
    int64_t bell_count;
    double bell_low;
    double bell_high;
    int first_bell_index;  // flags outside the bell stay 1
  };
  constexpr Case cases[] = {
      // The last right step takes the 110 cluster: 5 < 6 + 0.6.
      {"worked sample, wide bins", {WORKED[0], WORKED[1], WORKED[2], WORKED[3],
                                    WORKED[4], WORKED[5], WORKED[6]},
       2.0, MODE_FOUND, 37, 99.0, 101.0, 51, 97.0, 110.0, 0},
      // The walk through the 50s has no distance limit and reaches 80, then
      // stops at n - 2, so 90 stays available.
      {"no distance limit", {{50.0, 16}, {80.0, 1}, {90.0, 1}}, 1.0,
       MODE_FOUND, 16, 50.0, 50.0, 17, 50.0, 80.0, 0},
      // A left step ending at index 1 stops: 0.0 at index 0 stays out.
      {"left growth stops at index 1", {{0.0, 1}, {5.0, 1}, {9.0, 20}}, 0.5,
       MODE_FOUND, 20, 9.0, 9.0, 21, 5.0, 9.0, 1},
      // A right step ending at n - 2 stops: 18.0 stays out.
      {"right growth stops at n - 2", {{9.0, 20}, {13.0, 1}, {18.0, 1}}, 0.5,
       MODE_FOUND, 20, 9.0, 9.0, 21, 9.0, 13.0, 0},
      // Sixteen rates in the central window is the least that is shown.
      {"sixteen is enough", {{19.8, 8}, {20.0, 8}}, 0.5, MODE_FOUND, 16, 19.8,
       20.0, 16, 19.8, 20.0, 0},
      {"fifteen is not", {{19.8, 7}, {20.0, 8}}, 0.5, MODE_NOT_SHOWN, 15,
       UNTOUCHED.mode_low, UNTOUCHED.mode_high, 15, 19.8, 20.0, 0},
      // Ties between growth windows go to the one farther from the mode: on
      // the left the 1.0s join the bell, on the right the last 6.0 does.
      {"left tie goes to the lower anchor",
       {{0.0, 3}, {1.0, 2}, {1.5, 1}, {2.5, 2}, {3.0, 1}, {3.5, 1}, {4.0, 2},
        {4.5, 5}, {5.0, 1}, {5.5, 2}, {6.0, 4}},
       1.0, MODE_NOT_SHOWN, 8, UNTOUCHED.mode_low, UNTOUCHED.mode_high, 21, 1.0,
       6.0, 3},
      {"right tie goes to the higher anchor",
       {{0.0, 1}, {1.0, 2}, {1.5, 2}, {2.5, 1}, {3.0, 3}, {3.5, 2}, {4.0, 3},
        {4.5, 1}, {5.0, 1}, {5.5, 1}, {6.0, 1}},
       1.0, MODE_NOT_SHOWN, 8, UNTOUCHED.mode_low, UNTOUCHED.mode_high, 17, 1.0,
       6.0, 1},
      // Two central windows of 16: the lower one is the mode, and the bell
      // swallows the other one, whose window is not above 16 + 1.6.
      {"central tie goes to the lowest start",
       {{10.0, 8}, {10.5, 8}, {50.0, 8}, {50.5, 8}}, 1.0, MODE_FOUND, 16, 10.0,
       10.5, 32, 10.0, 50.5, 0},
      // A bell that starts at index 1 stops at once on the left.
      {"central window at index 1", {{1.0, 1}, {19.8, 8}, {20.0, 8}}, 0.5,
       MODE_FOUND, 16, 19.8, 20.0, 16, 19.8, 20.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> rates = rates_of(c.runs);
    const int32_t n = static_cast<int32_t>(rates.size());
    std::vector<int16_t> available(rates.size(), 1);
    ModeRecord record = UNTOUCHED;
    EXPECT_EQ(detect_mode(rates, available, n, record, c.bin_width), c.result);
    EXPECT_EQ(record.mode_count, c.mode_count);
    EXPECT_EQ(record.mode_low, c.mode_low);
    EXPECT_EQ(record.mode_high, c.mode_high);
    EXPECT_EQ(record.bell_count, c.bell_count);
    EXPECT_EQ(record.bell_low, c.bell_low);
    EXPECT_EQ(record.bell_high, c.bell_high);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const bool in_bell =
          i >= c.first_bell_index && i < c.first_bell_index + c.bell_count;
      EXPECT_EQ(available[i], in_bell ? 0 : 1);
    }
  }
}

TEST_F(DetectModeOutput, RightGrowthKeepsTheMarginOfTheLeftGrowth) {
  // The 11.0s were taken by an earlier bell, so the central window stops at
  // the last 10.0, but the growth ignores flags: the first right window holds
  // 21 rates. The left walk ended on a window of one, leaving a margin of 0.1,
  // and 21 is not below 20 + 0.1, so the bell ends at the last 10.0.
  constexpr RateRun runs[] = {{1.0, 1}, {3.0, 1}, {10.0, 20},
                              {11.0, 2}, {20.0, 1}, {30.0, 1}};
  const std::vector<double> rates = rates_of(runs);
  std::vector<int16_t> available(rates.size(), 1);
  available[22] = 0;
  available[23] = 0;
  ModeRecord record = UNTOUCHED;
  EXPECT_EQ(detect_mode(rates, available, 26, record, 1.0), MODE_FOUND);
  EXPECT_EQ(record.mode_count, 20);
  EXPECT_EQ(record.bell_count, 21);
  EXPECT_EQ(record.bell_low, 3.0);
  EXPECT_EQ(record.bell_high, 10.0);
  const std::vector<int16_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(available, expected);
}

TEST_F(DetectModeOutput, EqualRatesPrintTheModeAndWarn) {
  const std::vector<double> rates(20, 40.0);
  std::vector<int16_t> available(rates.size(), 1);
  ModeRecord record = UNTOUCHED;
  EXPECT_EQ(detect_mode(rates, available, 20, record, 1.0), MODE_NOT_SHOWN);
  EXPECT_EQ(record.mode_count, 20);
  EXPECT_EQ(record.bell_count, 20);
  EXPECT_EQ(record.bell_kurtosis, KURTOSIS_NONE);
  EXPECT_EQ(record.mode_low, UNTOUCHED.mode_low);
  EXPECT_EQ(record.mode_high, UNTOUCHED.mode_high);
  EXPECT_EQ(std::count(available.begin(), available.end(), 0), 20);
  EXPECT_EQ(shown(),
            "\t* Mode: 40 Mbps to 40 Mbps  - 20 measurements\n"
            "\t  Modal bell: 20 measurements - low : 40 Mbps - high : 40 Mbps "
            "\n\nWarning!!! bell_kurtosis == -99999\n");
}

TEST_F(DetectModeOutput, SmallModesAreTakenSilentlyUntilNoneIsLeft) {
  constexpr RateRun runs[] = {{10.0, 4}, {20.0, 6}, {30.0, 5}};
  const std::vector<double> rates = rates_of(runs);
  std::vector<int16_t> available(rates.size(), 1);
  ModeRecord record = UNTOUCHED;
  int calls = 0;
  double result = 0.0;
  while ((result = detect_mode(rates, available, 15, record, 1.0)) !=
             MODE_NONE_LEFT &&
         calls <= 15) {
    EXPECT_EQ(result, MODE_NOT_SHOWN);
    ++calls;
  }
  EXPECT_EQ(result, MODE_NONE_LEFT);
  EXPECT_LE(calls, 15);
  EXPECT_EQ(record.mode_low, UNTOUCHED.mode_low);
  EXPECT_EQ(record.mode_high, UNTOUCHED.mode_high);
  EXPECT_EQ(record.bell_kurtosis, UNTOUCHED.bell_kurtosis);
  EXPECT_EQ(logged(), "");
  EXPECT_EQ(shown(), "");
}

TEST_F(DetectModeOutput, NothingLeftChangesNothing) {
  struct Case {
    const char* name;
    int size;
    int32_t n;
    int16_t flag;
  };
  constexpr Case cases[] = {
      {"empty sample", 0, 0, 1},
      {"negative count", 3, -1, 1},
      {"all flags taken", 20, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> rates(c.size, 5.0);
    std::vector<int16_t> available(c.size, c.flag);
    ModeRecord record = UNTOUCHED;
    EXPECT_EQ(detect_mode(rates, available, c.n, record, 1.0), MODE_NONE_LEFT);
    EXPECT_TRUE(same_record(record, UNTOUCHED));
    EXPECT_EQ(available, std::vector<int16_t>(c.size, c.flag));
  }
  EXPECT_EQ(logged(), "");
  EXPECT_EQ(shown(), "");
}

TEST_F(DetectModeOutput, AnyNonZeroFlagIsAvailable) {
  // Flags that sum to zero, or past the 16-bit range, still mark rates.
  const std::vector<double> rates = {1.0, 2.0, 3.0};
  std::vector<int16_t> available = {1, -1, 0};
  ModeRecord record;
  EXPECT_EQ(detect_mode(rates, available, 3, record, 0.5), MODE_NOT_SHOWN);
  EXPECT_EQ(available[0], 0);
}

TEST_F(DetectModeOutput, TinySamplesStayInBounds) {
  struct Case {
    const char* name;
    int32_t n;
    double bin_width;
  };
  constexpr Case cases[] = {
      {"one rate", 1, 1.0},  {"two rates", 2, 1.0},
      {"three rates", 3, 1.0}, {"three, zero width", 3, 0.0},
      {"two, NaN width", 2, NaN}, {"three, negative width", 3, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> rates(c.n);
    for (int32_t i = 0; i < c.n; ++i) rates[i] = 10.0 + i;
    std::vector<int16_t> available(c.n, 1);
    int calls = 0;
    ModeRecord record;
    while (detect_mode(rates, available, c.n, record, c.bin_width) !=
               MODE_NONE_LEFT &&
           calls <= c.n) {
      EXPECT_GE(record.bell_count, 1);
      EXPECT_LE(record.bell_count, c.n);
      ++calls;
    }
    EXPECT_LE(calls, c.n);
    EXPECT_EQ(std::count(available.begin(), available.end(), 0), c.n);
  }
}

// Repeats detect_mode until nothing is left and checks what every call
// promises. rates and available are exactly n long, so a sanitizer build
// catches any read past them. Counts the modes found into found.
void check_search(const std::vector<double>& rates, double bin_width,
                  bool sorted_distinct, int& found) {
  const int32_t n = static_cast<int32_t>(rates.size());
  std::vector<int16_t> available(rates.size(), 1);
  int calls = 0;
  for (;;) {
    ASSERT_LE(calls, n) << "more than n + 1 calls";
    const std::vector<int16_t> before = available;
    ModeRecord record = UNTOUCHED;
    const double result = detect_mode(rates, available, n, record, bin_width);
    ++calls;
    if (result == MODE_NONE_LEFT) {
      EXPECT_TRUE(same_record(record, UNTOUCHED));
      EXPECT_EQ(before, available);
      EXPECT_EQ(std::count(available.begin(), available.end(), 0), n);
      return;
    }
    ASSERT_TRUE(result == MODE_NOT_SHOWN || result == MODE_FOUND);
    int newly_taken = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (before[i] != 0 && available[i] == 0) ++newly_taken;
      EXPECT_FALSE(before[i] == 0 && available[i] != 0);
    }
    ASSERT_GT(newly_taken, 0);
    ASSERT_GE(record.mode_count, 1);
    ASSERT_LE(record.mode_count, record.bell_count);
    ASSERT_LE(record.bell_count, n);
    if (!sorted_distinct) continue;
    // Distinct rates name their indices, so the bell can be checked whole.
    const auto low = std::find(rates.begin(), rates.end(), record.bell_low);
    const auto high = std::find(rates.begin(), rates.end(), record.bell_high);
    ASSERT_NE(low, rates.end());
    ASSERT_NE(high, rates.end());
    EXPECT_EQ(record.bell_count, high - low + 1);
    for (auto it = low; it <= high; ++it) {
      EXPECT_EQ(available[it - rates.begin()], 0);
    }
    if (result == MODE_FOUND) {
      ++found;
      EXPECT_LE(record.bell_low, record.mode_low);
      EXPECT_LE(record.mode_low, record.mode_high);
      EXPECT_LE(record.mode_high, record.bell_high);
      EXPECT_GE(record.mode_count, 16);
      EXPECT_NE(record.bell_kurtosis, KURTOSIS_NONE);
    }
  }
}

// The property tests print many mode lines: off the screen, into a log the
// fixture throws away, and the output state is put back however a test ends.
class DetectModeProperty : public OutputCapture {
 protected:
  void SetUp() override {
    OutputCapture::SetUp();
    normal_output = false;
  }
};

TEST_F(DetectModeProperty, RandomSortedSamples) {
  std::mt19937 generator(20240302);
  int found = 0;
  int distinct_samples = 0;
  for (int sample = 0; sample < 300; ++sample) {
    SCOPED_TRACE(sample);
    const int size = std::uniform_int_distribution<int>(0, 200)(generator);
    // A few clusters with jitter: realistic modes, and distinct rates.
    const int clusters = std::uniform_int_distribution<int>(1, 5)(generator);
    std::vector<double> centres(clusters);
    for (double& centre : centres) {
      centre = std::uniform_real_distribution<double>(1.0, 1000.0)(generator);
    }
    const double spread =
        std::uniform_real_distribution<double>(0.01, 20.0)(generator);
    std::vector<double> rates(size);
    for (double& rate : rates) {
      const double centre = centres[std::uniform_int_distribution<int>(
          0, clusters - 1)(generator)];
      rate = std::normal_distribution<double>(centre, spread)(generator);
    }
    std::sort(rates.begin(), rates.end());
    const bool distinct =
        std::adjacent_find(rates.begin(), rates.end()) == rates.end();
    const double bin_width =
        std::uniform_real_distribution<double>(0.0, 30.0)(generator);
    distinct_samples += distinct ? 1 : 0;
    check_search(rates, bin_width, distinct, found);
  }
  // The samples must reach the interesting paths, not only small modes.
  EXPECT_GT(found, 100) << found;
  EXPECT_GT(distinct_samples, 250);
}

TEST_F(DetectModeProperty, HostileInputsTerminateInBounds) {
  // Unsorted rates, non-finite values and bad bin widths: no promise about
  // the modes, but every call must end, stay in bounds and take a rate.
  constexpr double VALUES[] = {NaN, INF, -INF, 0.0, -0.0, 1.0, 1.5,
                               2.0, 1e308, -1e308, -5.0, 100.0};
  constexpr double WIDTHS[] = {NaN, 0.0, -1.0, INF, -INF, 0.5, 1e308};
  std::mt19937 generator(7);
  for (int sample = 0; sample < 400; ++sample) {
    SCOPED_TRACE(sample);
    const int size = std::uniform_int_distribution<int>(0, 40)(generator);
    std::vector<double> rates(size);
    for (double& rate : rates) {
      rate = VALUES[std::uniform_int_distribution<size_t>(
          0, std::size(VALUES) - 1)(generator)];
    }
    if (sample % 2 == 0) std::sort(rates.begin(), rates.end());
    const double bin_width = WIDTHS[std::uniform_int_distribution<size_t>(
        0, std::size(WIDTHS) - 1)(generator)];
    int found = 0;
    check_search(rates, bin_width, false, found);
  }
}

}  // namespace
}  // namespace rcv
