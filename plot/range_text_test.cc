#include "plot/range_text.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace plot {
namespace {

TEST(RangeText, DecimalsFollowTheResolutionAsFarAsTheLogKeptThem) {
  struct Case {
    const char* name;
    double low;
    double high;
    double resolution;
    const char* text;
  };
  const Case cases[] = {
      // The log prints rates from 15 Mbps up in whole Mbps.
      {"whole Mbps", 109.0, 114.0, 5.0, "109 to 114 Mbps"},
      {"one decimal below 15 Mbps", 9.4, 9.6, 0.1, "9.4 to 9.6 Mbps"},
      {"kbps rates", 0.502, 0.522, 0.02, "0.50 to 0.52 Mbps"},
      {"kbps with a kbps resolution", 0.502, 0.522, 0.004,
       "0.502 to 0.522 Mbps"},
      // Partial figures carry two decimals, the resolution needs one.
      {"finer figures than the log's", 99.4, 99.8, 0.4, "99 to 100 Mbps"},
      // Both ends print as one figure: no "99 to 99".
      {"one figure", 100.0, 100.0, 0.115,
       "about 100 Mbps (a 0.115 Mbps wide range, rounded in the log)"},
      {"one figure, no resolution", 954.0, 954.0, 0.0, "about 954 Mbps"},
      {"resolution not a number", 95.0, 97.0, NAN, "95 to 97 Mbps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(range_text(c.low, c.high, c.resolution), c.text);
  }
}

TEST(RangeText, DecimalsForAResolution) {
  struct Case {
    double resolution;
    int decimals;
  };
  const Case cases[] = {
      {20.0, 0}, {1.0, 0}, {0.5, 1}, {0.1, 1}, {0.099, 2},
      {0.01, 2}, {0.004, 3}, {1e-6, 3}, {0.0, 0}, {-1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution);
    EXPECT_EQ(decimals_for_resolution(c.resolution), c.decimals);
  }
}

}  // namespace
}  // namespace plot
