/*
 * Checks average_rtt_ms against means worked out by hand: the uneven row sums to 4500
 * microseconds, and 4500 / 9000.0 is 0.5 ms, the mean and the change of unit in one division.
 */
#include "receiver/rtt.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rcv {
namespace {

TEST(AverageRtt, NineCountedExchanges) {
  struct Case {
    const char* name;
    int32_t usec[9];
    double expected_ms;
  };
  constexpr Case cases[] = {
      {"nine of 1000 us", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
       1.0},
      {"uneven", {100, 200, 300, 400, 500, 600, 700, 800, 900}, 0.5},
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(average_rtt_ms(c.usec), c.expected_ms);
  }
}

}  // namespace
}  // namespace rcv
