// Phase II: long trains of the largest packets and their asymptotic
// dispersion rate.
#ifndef VANTOREL_RECEIVER_PHASE_TWO_H_
#define VANTOREL_RECEIVER_PHASE_TWO_H_

#include <array>
#include <cstdint>
#include <span>

#include "receiver/mode_table.h"
#include "receiver/plan.h"
#include "receiver/preliminary.h"
#include "receiver/run.h"
#include "receiver/train.h"

namespace rcv {

// Phase II: good trains, and the fewest accepted rates its trimmed mean
// (ten rates left out at each end) covers at least one rate with.
constexpr int32_t PHASE_TWO_TRAINS = 500;
constexpr int32_t PHASE_TWO_TRIM = 10;
constexpr int32_t MIN_PHASE_TWO_RATES = 22;

// Accepted Phase II rates (Mbps), a sorted copy, and their count.
struct PhaseTwoRates {
  std::array<double, PHASE_TWO_TRAINS> rates{};
  std::array<double, PHASE_TWO_TRAINS> sorted{};
  int32_t count = 0;
};

// Sorted indexes of the Phase II trimmed statistics for a number of
// accepted rates: the mean over mean_count rates from first, the standard
// deviation over sd_count rates from first. Both counts are 0 below
// MIN_PHASE_TWO_RATES, so nothing outside the sorted rates is read.
struct TrimmedRange {
  int32_t first = PHASE_TWO_TRIM;
  int32_t mean_count = 0;
  int32_t sd_count = 0;
};

// Trimmed mean and standard deviation of the Phase II rates, Mbps.
struct TrimmedStats {
  double mean = 0.0;
  double sd = 0.0;
};

// The trimmed index ranges for accepted Phase II rates.
TrimmedRange phase_two_trim(int32_t accepted);

// Trimmed statistics of sorted, the first accepted - 1 of which are
// sorted rates. NaN when accepted < MIN_PHASE_TWO_RATES.
TrimmedStats phase_two_statistics(std::span<const double> sorted,
                                  int32_t accepted);

// The ADR from the Phase II modes (found among n sorted rates), the trimmed
// statistics and the preliminary mean rate. With two or more modes it
// writes the warning and their figures of merit (verbose level).
double estimate_adr(const ModeTable& modes, int32_t n,
                    const TrimmedStats& stats, double mean_rate);

// Runs Phase II into rates and modes and returns the ADR in Mbps; plan
// gives its pause and its number of trains, and in a shortened run may end
// it early. Ends the run with status 255 when fewer than
// MIN_PHASE_TWO_RATES were accepted.
double run_phase_two(const PathCalibration& calibration,
                     const PreliminaryResult& preliminary,
                     TrainSession& session, PhaseTwoRates& rates,
                     ModeTable& modes, RunPlan& plan);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PHASE_TWO_H_
