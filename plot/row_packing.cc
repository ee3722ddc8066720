/*
 * Sorts indices by left end, then puts each stretch into the first row whose end leaves room, so
 * rows can be reported in input order.
 */
#include "plot/row_packing.h"

#include <algorithm>
#include <numeric>

namespace plot {

std::vector<int> pack_rows(std::span<const Stretch> stretches, double gap) {
  std::vector<size_t> order(stretches.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return stretches[a].x1 < stretches[b].x1;
  });
  std::vector<int> rows(stretches.size(), 0);
  std::vector<double> row_end;  // right end of the last stretch in each row
  for (size_t i : order) {
    const Stretch& s = stretches[i];
    // With gap 6, a row ending at 10 takes a stretch starting at 16 but not 15.
    size_t row = 0;
    while (row < row_end.size() && !(s.x1 >= row_end[row] + gap)) row++;
    if (row == row_end.size()) row_end.push_back(s.x2);
    row_end[row] = std::max(row_end[row], s.x2);
    rows[i] = static_cast<int>(row);
  }
  return rows;
}

}  // namespace plot
