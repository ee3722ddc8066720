/*
 * Each end of a range is rounded to text with the smaller of two decimal counts, one from the
 * resolution and one from its own size, and the two texts then decide the wording.
 */
#include "plot/range_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plot {

constexpr int MAX_DECIMALS = 3;

int decimals_for_resolution(double resolution_mbps) {
  // Negating the comparison also catches NaN, which would otherwise reach the cast to int.
  if (!(resolution_mbps > 0.0) || !std::isfinite(resolution_mbps)) return 0;
  // A hair of slack, so that a resolution of exactly 0.1 needs one decimal
  // and not two.
  const double needed = std::ceil(-std::log10(resolution_mbps) - 1e-9);
  // 0.004 gives 3, 20 gives -1 and is raised to 0, 1e-6 gives 6 and is cut to 3.
  return static_cast<int>(std::clamp(needed, 0.0, double{MAX_DECIMALS}));
}

int printed_decimals(double rate_mbps) {
  if (rate_mbps < 1.0) return 3;
  if (rate_mbps < 15.0) return 1;
  return 0;
}

static std::string fixed(double value, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string range_text(double low_mbps, double high_mbps,
                       double resolution_mbps) {
  const int wanted = decimals_for_resolution(resolution_mbps);
  const std::string low =
      fixed(low_mbps, std::min(wanted, printed_decimals(low_mbps)));
  const std::string high =
      fixed(high_mbps, std::min(wanted, printed_decimals(high_mbps)));
  // Compares the rounded texts, not the numbers: 99.6 and 100.2 at resolution 0.4 both read "100".
  if (low != high) return low + " to " + high + " Mbps";
  std::string text = "about " + low + " Mbps";
  if (resolution_mbps > 0.0 && std::isfinite(resolution_mbps)) {
    char width[96];
    snprintf(width, sizeof width,
             " (a %.3g Mbps wide range, rounded in the log)", resolution_mbps);
    text += width;
  }
  return text;
}

}  // namespace plot
