// Counting rates into bins of one width, the capacity resolution of a run.
#ifndef VANTOREL_PLOT_HISTOGRAM_H_
#define VANTOREL_PLOT_HISTOGRAM_H_

#include <span>
#include <vector>

namespace plot {

// A plot wider than this many bins would draw bars under a pixel wide.
constexpr int MAX_BINS = 400;

// Bin i covers [first_low_mbps + i * bin_width_mbps, the next bin's low).
struct Histogram {
  double bin_width_mbps = 0.0;  // after any widening
  int widen_factor = 1;         // bin_width_mbps / the width asked for
  double first_low_mbps = 0.0;  // a multiple of bin_width_mbps
  std::vector<int> counts;
  int max_count = 0;
};

// Counts the finite rates into bins aligned to multiples of bin_width_mbps.
// When they would need more than MAX_BINS bins, the width is multiplied by
// the smallest whole factor that fits them. A width that is not positive and
// finite, or no finite rate, gives an empty histogram; returns false then.
bool build_histogram(std::span<const double> rates, double bin_width_mbps,
                     Histogram& hist);

// A bin width for rates that come with none: about a tenth of their spread,
// or of their size when they are all equal, rounded to 1, 2 or 5 times a
// power of ten, never below 1 kbps.
double auto_bin_width(std::span<const double> rates);

// The step of 1, 2 or 5 times a power of ten nearest to raw (1 when raw is
// not positive and finite), for bin widths and axis ticks.
double nice_step(double raw);

}  // namespace plot

#endif  // VANTOREL_PLOT_HISTOGRAM_H_
