// Stacking marks that must not overlap, such as the modal bells of one
// panel, into as few rows as they need.
#ifndef VANTOREL_PLOT_ROW_PACKING_H_
#define VANTOREL_PLOT_ROW_PACKING_H_

#include <span>
#include <vector>

namespace plot {

// A stretch along the axis, in drawing units; x1 <= x2.
struct Stretch {
  double x1 = 0.0;
  double x2 = 0.0;
};

// The row of every stretch, in input order, rows counted from 0: two
// stretches share a row only when at least gap lies between them. Each
// stretch, taken left to right, goes into the lowest row it fits.
std::vector<int> pack_rows(std::span<const Stretch> stretches, double gap);

}  // namespace plot

#endif  // VANTOREL_PLOT_ROW_PACKING_H_
