// Preliminary measurements with train lengths 2 to 10, and quick
// termination.
#ifndef VANTOREL_RECEIVER_PRELIMINARY_H_
#define VANTOREL_RECEIVER_PRELIMINARY_H_

#include <cstdint>

#include "receiver/measure.h"
#include "receiver/plan.h"
#include "receiver/run.h"
#include "receiver/train.h"

namespace rcv {

struct PreliminaryResult {
  double mean_rate = 0.0;  // Mbps, mean of the (trimmed) sorted rates
  double std_dev = 0.0;    // Mbps, standard deviation of the same rates
  double bin_width = 0.0;  // Mbps, the capacity resolution
};

// Good trains measured per train length.
constexpr int32_t PRELIMINARY_TRAINS_PER_LENGTH = 7;
// Longest train length of the preliminary measurements.
constexpr int32_t PRELIMINARY_MAX_LENGTH = 10;
// Fewest stored rates the statistics can work on: the last one is left out.
constexpr int32_t MIN_PRELIMINARY_RATES = 2;
// From this many stored rates on, the statistics trim both ends.
constexpr int32_t PRELIMINARY_TRIM_FROM = 32;
// A coefficient of variation below this ends the run at once.
constexpr double QUICK_TERMINATION_COV = 0.05;
// Bin width used when every rate was the same.
constexpr double FALLBACK_BIN_WIDTH_MBPS = 20.0;

// Which sorted indexes the preliminary statistics use, for a given number
// of stored rates. All ranges are inclusive at first, counted from there.
struct PreliminaryWindow {
  int32_t sorted_count = 0;  // rates sorted: all stored but the last one
  int32_t stats_first = 0;   // first sorted index of the mean and sd
  int32_t stats_count = 0;   // rates in the mean and sd
  int32_t range_low = 0;     // sorted index of the range's low end
  int32_t range_high = 0;    // sorted index of the range's high end
};

// A capacity range in Mbps.
struct CapacityRange {
  double low = 0.0;
  double high = 0.0;
};

// The window for stored_count rates. Valid only for stored_count >=
// MIN_PRELIMINARY_RATES; below that every count is 0.
PreliminaryWindow preliminary_window(int32_t stored_count);

// The capacity resolution for a range of rates in Mbps: a quarter of a
// range below 1 Mbps, an eighth of a larger one, FALLBACK_BIN_WIDTH_MBPS
// when that comes out as zero.
double bin_width_for_range(double range_mbps);

// Sorts all stored rates but the last into samples.sorted and derives mean,
// standard deviation and bin width from them. Needs samples.count >=
// MIN_PRELIMINARY_RATES; reads only stored rates.
PreliminaryResult preliminary_statistics(RateSamples& samples);

// True when the run ends after the preliminary measurements: a coefficient
// of variation below QUICK_TERMINATION_COV (a NaN is not), or -Q.
bool quick_termination_due(double cov, bool requested);

// The line that says why the run ends early.
const char* quick_termination_reason(bool requested);

// One bin width around centre_mbps.
CapacityRange range_around(double centre_mbps, double bin_width_mbps);

// True when the preliminary measurements end the run: -Q always, low noise
// unless the phases were asked for (--full).
bool run_ends_early(double cov, bool quick_requested, bool full_run);

// The lower bound of the capacity the preliminary rates give: the low end
// of their range, once preliminary_statistics has sorted them.
double preliminary_capacity_low(const RateSamples& samples);

// The bits of the phases' trains for the calibrated path.
PhaseTrains phase_trains(const PathCalibration& calibration);

// Measures, derives the capacity resolution and returns it, or prints the
// final estimate and ends the run (quick termination; with full_run only
// when quick_termination is set). Ends the run with status 255 when too
// few rates were kept to derive anything. Tells plan the capacity's lower
// bound, and asks it for the trains' pause.
PreliminaryResult run_preliminary(const PathCalibration& calibration,
                                  bool quick_termination, bool full_run,
                                  RateSamples& samples, TrainSession& session,
                                  RunPlan& plan);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PRELIMINARY_H_
