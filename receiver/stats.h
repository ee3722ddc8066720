// Sample statistics over arrays of doubles held by the caller. No state,
// no output, no allocation. A count larger than its span is cut to the
// span's size, so no routine reads or writes past it.
#ifndef VANTOREL_RECEIVER_STATS_H_
#define VANTOREL_RECEIVER_STATS_H_

#include <cstdint>
#include <span>

namespace rcv {

// Result of sample_kurtosis when no ratio can be formed.
constexpr double KURTOSIS_NONE = -99999.0;

// Copies source[0..n-1] into destination[0..n-1] in ascending order (stable
// insertion sort). n <= 0 leaves destination untouched. Both spans hold at
// least n values (when n > 0) and do not overlap.
void sort_ascending(std::span<const double> source,
                    std::span<double> destination, int64_t n);

// Mean of values[0..n-1], summed in index order; 0.0 / n for n <= 0.
double sample_mean(std::span<const double> values, int64_t n);

// Sample standard deviation of values[0..n-1] with divisor n - 1.
double sample_std_dev(std::span<const double> values, int64_t n);

// n times the ratio of the fourth central moment to the squared variance
// (divisor n), or KURTOSIS_NONE when n < 3 or all values are equal.
double sample_kurtosis(std::span<const double> values, int32_t n);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_STATS_H_
