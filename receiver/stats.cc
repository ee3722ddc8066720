#include "receiver/stats.h"

#include <algorithm>
#include <cmath>

namespace rcv {

// Callers pass spans sized for their samples; a count beyond a span is
// clamped so that no routine ever reads or writes past it.
static int64_t usable_count(int64_t n, size_t size) {
  return std::min(n, static_cast<int64_t>(size));
}

void sort_ascending(std::span<const double> source,
                    std::span<double> destination, int64_t n) {
  if (n <= 0) return;
  n = usable_count(usable_count(n, source.size()), destination.size());
  for (int64_t i = 0; i < n; ++i) destination[i] = source[i];
  // Insertion sort keeps equal values in their order and stops at a NaN,
  // which a strict comparison never moves past.
  for (int64_t i = 1; i < n; ++i) {
    const double x = destination[i];
    int64_t k = i;
    while (k > 0 && destination[k - 1] > x) {
      destination[k] = destination[k - 1];
      --k;
    }
    destination[k] = x;
  }
}

// Sum in index order so that every caller gets the same last bit.
static double sum_in_order(std::span<const double> values, int64_t n) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += values[i];
  return sum;
}

// For n <= 0 nothing is read and the divisions give what they give: NaN
// for 0.0 / 0, negative zero for 0.0 over a negative count.
double sample_mean(std::span<const double> values, int64_t n) {
  if (n > 0) n = usable_count(n, values.size());
  return sum_in_order(values, n) / static_cast<double>(n);
}

double sample_std_dev(std::span<const double> values, int64_t n) {
  if (n > 0) n = usable_count(n, values.size());
  const double mean = sum_in_order(values, n) / static_cast<double>(n);
  double ss = 0.0;
  for (int64_t i = 0; i < n; ++i) ss += (values[i] - mean) * (values[i] - mean);
  return std::sqrt(ss / static_cast<double>(n - 1));
}

double sample_kurtosis(std::span<const double> values, int32_t n) {
  const int64_t count = usable_count(n, values.size());
  if (count < 3) return KURTOSIS_NONE;
  const double mean = sum_in_order(values, count) / static_cast<double>(count);
  double ss = 0.0;
  for (int64_t i = 0; i < count; ++i) {
    ss += (values[i] - mean) * (values[i] - mean);
  }
  const double v = ss / static_cast<double>(count);
  if (v == 0.0) return KURTOSIS_NONE;
  // The fourth-power sum is deliberately not divided by the count: the
  // figure of merit built on it expects count times the moment ratio.
  double q = 0.0;
  for (int64_t i = 0; i < count; ++i) {
    const double d = values[i] - mean;
    q += d * d * d * d;
  }
  return q / (v * v);
}

}  // namespace rcv
