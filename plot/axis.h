// The stretch of rates a panel's axis shows: the body of the measured
// rates, so that a few stray rates far away cannot squeeze it, with the
// rates beyond it counted rather than drawn.
#ifndef VANTOREL_PLOT_AXIS_H_
#define VANTOREL_PLOT_AXIS_H_

#include <span>

namespace plot {

// Share of the rates left out at each end when the body is found.
constexpr double BODY_TAIL = 0.025;

// The body of the finite rates: from the 2.5th to the 97.5th percentile,
// widened on each side by half that width or by ten bin widths (when
// bin_width_mbps is positive and finite), whichever is more, but never
// beyond the lowest and highest rate. So the central rates keep at least
// half of the axis (unless ten bin widths are more), and a sample without
// strays gives its whole range.
// Returns false, leaving lo and hi alone, when no rate is finite.
bool rate_body(std::span<const double> rates, double bin_width_mbps,
               double& lo_mbps, double& hi_mbps);

// The finite rates outside [lo_mbps, hi_mbps] on each side and how far the
// farthest of them lies.
struct Outliers {
  int below = 0;
  int above = 0;
  double lowest_mbps = 0.0;   // the lowest rate below, if below > 0
  double highest_mbps = 0.0;  // the highest rate above, if above > 0
};

Outliers count_outliers(std::span<const double> rates, double lo_mbps,
                        double hi_mbps);

}  // namespace plot

#endif  // VANTOREL_PLOT_AXIS_H_
