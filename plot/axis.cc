#include "plot/axis.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plot {

// With no bin width and all rates equal, the body still needs a width.
constexpr double MIN_HALF_WIDTH_MBPS = 0.001;
// How many bin widths the body reaches past its percentiles at least.
constexpr double BODY_BINS = 10.0;

bool rate_body(std::span<const double> rates, double bin_width_mbps,
               double& lo_mbps, double& hi_mbps) {
  std::vector<double> sorted;
  sorted.reserve(rates.size());
  for (double r : rates) {
    if (std::isfinite(r)) sorted.push_back(r);
  }
  if (sorted.empty()) return false;
  std::sort(sorted.begin(), sorted.end());
  const double last = static_cast<double>(sorted.size() - 1);
  // Rounded outward, so that a small sample keeps all of its rates.
  const double low = sorted[static_cast<size_t>(std::floor(BODY_TAIL * last))];
  const double high =
      sorted[static_cast<size_t>(std::ceil((1.0 - BODY_TAIL) * last))];
  double reach = 0.5 * (high - low);
  if (bin_width_mbps > 0.0 && std::isfinite(bin_width_mbps)) {
    reach = std::max(reach, BODY_BINS * bin_width_mbps);
  }
  if (!(reach > 0.0)) {
    reach = std::max(std::fabs(high) * 0.05, MIN_HALF_WIDTH_MBPS);
  }
  lo_mbps = std::max(low - reach, sorted.front());
  hi_mbps = std::min(high + reach, sorted.back());
  return true;
}

Outliers count_outliers(std::span<const double> rates, double lo_mbps,
                        double hi_mbps) {
  Outliers o;
  for (double r : rates) {
    if (!std::isfinite(r)) continue;
    if (r < lo_mbps) {
      if (o.below == 0 || r < o.lowest_mbps) o.lowest_mbps = r;
      o.below++;
    } else if (r > hi_mbps) {
      if (o.above == 0 || r > o.highest_mbps) o.highest_mbps = r;
      o.above++;
    }
  }
  return o;
}

}  // namespace plot
