#include "plot/histogram.h"

#include <cmath>

namespace plot {

// Beyond this the asked width has no bearing on the rates at all.
constexpr double MAX_WIDEN_FACTOR = 1e9;

static bool finite_range(std::span<const double> rates, double& lo,
                         double& hi) {
  bool any = false;
  for (double r : rates) {
    if (!std::isfinite(r)) continue;
    if (!any || r < lo) lo = r;
    if (!any || r > hi) hi = r;
    any = true;
  }
  return any;
}

bool build_histogram(std::span<const double> rates, double bin_width_mbps,
                     Histogram& hist) {
  hist = Histogram();
  double lo = 0.0;
  double hi = 0.0;
  if (!(bin_width_mbps > 0.0) || !std::isfinite(bin_width_mbps) ||
      !finite_range(rates, lo, hi)) {
    return false;
  }
  // Bins counted in doubles first: a tiny width over a wide spread would
  // overflow an int.
  double first = std::floor(lo / bin_width_mbps);
  double needed = std::floor(hi / bin_width_mbps) - first + 1.0;
  // Aligning the first bin to a multiple of the wider width can cost up to
  // two bins more than the spread alone needs.
  double factor =
      needed > MAX_BINS ? std::ceil(needed / (MAX_BINS - 2.0)) : 1.0;
  if (factor > MAX_WIDEN_FACTOR) return false;
  double width = bin_width_mbps * factor;
  first = std::floor(lo / width);
  int bins = static_cast<int>(std::floor(hi / width) - first) + 1;
  hist.bin_width_mbps = width;
  hist.widen_factor = static_cast<int>(factor);
  hist.first_low_mbps = first * width;
  hist.counts.assign(static_cast<size_t>(bins), 0);
  for (double r : rates) {
    if (!std::isfinite(r)) continue;
    int i = static_cast<int>(std::floor(r / width) - first);
    // Rounding at a bin edge may land one bin outside.
    if (i < 0) i = 0;
    if (i >= bins) i = bins - 1;
    int& c = hist.counts[static_cast<size_t>(i)];
    c++;
    if (c > hist.max_count) hist.max_count = c;
  }
  return true;
}

double nice_step(double raw) {
  if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  double m = raw / p;
  if (m < 1.5) return p;
  if (m < 3.5) return 2.0 * p;
  if (m < 7.5) return 5.0 * p;
  return 10.0 * p;
}

double auto_bin_width(std::span<const double> rates) {
  constexpr double MIN_WIDTH_MBPS = 0.001;
  double lo = 0.0;
  double hi = 0.0;
  if (!finite_range(rates, lo, hi)) return 1.0;
  double spread = hi > lo ? hi - lo : std::fabs(hi);
  if (!(spread / 10.0 > MIN_WIDTH_MBPS)) return MIN_WIDTH_MBPS;
  return nice_step(spread / 10.0);
}

}  // namespace plot
