#include "plot/row_packing.h"

#include <vector>

#include <gtest/gtest.h>

namespace plot {
namespace {

TEST(PackRows, StretchesThatMeetNeverShareARow) {
  struct Case {
    const char* name;
    std::vector<Stretch> stretches;
    double gap;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {"none", {}, 6.0, {}},
      {"apart: one row", {{0, 10}, {20, 30}, {40, 50}}, 6.0, {0, 0, 0}},
      // Two bells touching at one rate were once drawn as one bracket.
      {"touching", {{0, 10}, {10, 30}}, 6.0, {0, 1}},
      {"closer than the gap", {{0, 10}, {15, 30}}, 6.0, {0, 1}},
      {"exactly the gap apart", {{0, 10}, {16, 30}}, 6.0, {0, 0}},
      // A wide bell over two narrow ones: they share the second row.
      {"nested", {{0, 100}, {10, 20}, {50, 60}}, 6.0, {0, 1, 1}},
      // Rows are given in input order, whatever order along the axis.
      {"input order kept", {{50, 60}, {0, 100}, {10, 20}}, 6.0, {1, 0, 1}},
      // A stretch goes into the lowest row it fits, not the last opened.
      {"lowest free row", {{0, 10}, {5, 40}, {20, 30}}, 6.0, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pack_rows(c.stretches, c.gap), c.rows);
  }
}

}  // namespace
}  // namespace plot
