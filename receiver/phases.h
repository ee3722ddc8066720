// Phase I (possible capacity modes), Phase II (the asymptotic dispersion
// rate) and the final selection.
#ifndef VANTOREL_RECEIVER_PHASES_H_
#define VANTOREL_RECEIVER_PHASES_H_

#include <array>
#include <cstdint>
#include <span>

#include "receiver/modes.h"
#include "receiver/output.h"
#include "receiver/preliminary.h"
#include "receiver/run.h"

namespace rcv {

// Most modes one phase may store.
constexpr int32_t MAX_NO_MODES = 1000;

// The modes one phase reported, in the order detect_mode found them.
struct ModeTable {
  std::array<ModeRecord, MAX_NO_MODES> modes{};
  int32_t count = 0;
};

// Phase I: steps, good trains per step, and the tolerance for trains too
// short in time to trust.
constexpr int32_t PHASE_ONE_STEPS = 40;
constexpr int32_t PHASE_ONE_TRAINS_PER_STEP = 25;
constexpr int32_t MAX_IGNORED_PER_STEP = 6;
// Bytes added to the next packet size after a step with too many ignored
// trains, on top of the normal increment.
constexpr int32_t IGNORED_SIZE_BOOST = 275;

// Phase II: good trains, and the fewest accepted rates its trimmed mean
// (ten rates left out at each end) covers at least one rate with.
constexpr int32_t PHASE_TWO_TRAINS = 500;
constexpr int32_t PHASE_TWO_TRIM = 10;
constexpr int32_t MIN_PHASE_TWO_RATES = 22;

// How Phase I starts and how far its trains may grow.
struct PhaseOnePlan {
  int32_t train_length = 2;    // packets per train in the first step
  int32_t packet_size = 0;     // UDP payload bytes in the first step
  int32_t size_increment = 0;  // bytes added from one step to the next
  int32_t length_limit = 2;    // a step with too many ignored trains at
                               // this length or above aborts Phase I
};

// Train length and packet size (UDP payload bytes) of one Phase I step.
struct PhaseOneStep {
  int32_t train_length = 2;
  int32_t packet_size = 0;
};

// What follows a Phase I step.
enum class StepVerdict {
  NEXT,      // the next step grows the packet size by the increment
  ADJUSTED,  // too many ignored trains: one packet more and a bigger size
  ABORT      // too many ignored trains at the length limit
};

// What Phase I hands to the selection.
struct PhaseOneResult {
  bool completed = false;    // all steps ran; false after an abort
  int32_t sorted_count = 0;  // rates searched for modes (accepted - 1)
  ModeTable modes;           // possible capacities, empty after an abort
};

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

// How the final estimate was chosen.
enum class CapacityKind {
  PHASE_ONE_MODE,  // the best Phase I mode above the ADR
  ADR_MODE,        // no Phase I mode above the ADR: one bin around it
  LOWER_BOUND      // Phase I was aborted: one bin around the ADR
};

struct CapacityChoice {
  CapacityKind kind = CapacityKind::ADR_MODE;
  CapacityRange range;  // Mbps
};

// The first Phase I step, for the calibrated path.
PhaseOnePlan plan_phase_one(const PathCalibration& calibration);

// The "completed" percentage printed before step (0-based).
int32_t phase_one_percent(int32_t step);

// Moves step on to the next one after ignored of its trains were ignored.
// Leaves step unchanged and returns ABORT when Phase I must end.
StepVerdict advance_phase_one(const PhaseOnePlan& plan,
                              int32_t max_packet_size, int32_t ignored,
                              PhaseOneStep& step);

// (mode_count / n) x bell_kurtosis, where n is the number of sorted rates
// the mode was found among.
double figure_of_merit(const ModeRecord& mode, int32_t n);

// Appends mode to table. Returns true when the table is then full.
bool store_mode(ModeTable& table, const ModeRecord& mode);

// Searches the n sorted rates for local modes with bin_width_mbps,
// appending every reported mode to table. Writes header first (normal
// level) and "\n" at closing_level last; available holds at least n flags.
// Ends the run with status 255 when table fills up.
void collect_modes(std::span<const double> sorted, int32_t n,
                   double bin_width_mbps, std::span<int16_t> available,
                   ModeTable& table, const char* header, Level closing_level);

// Runs the 40 steps of Phase I into result, using samples as its storage.
void run_phase_one(const PathCalibration& calibration,
                   const PreliminaryResult& preliminary, RateSamples& samples,
                   TrainSession& session, PhaseOneResult& result);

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

// Runs Phase II into rates and modes and returns the ADR in Mbps. Ends the
// run with status 255 when fewer than MIN_PHASE_TWO_RATES were accepted.
double run_phase_two(const PathCalibration& calibration,
                     const PreliminaryResult& preliminary,
                     TrainSession& session, PhaseTwoRates& rates,
                     ModeTable& modes);

// Chooses the final estimate from the Phase I result and the ADR, writing
// the candidates it weighed (verbose level).
CapacityChoice choose_capacity(const PhaseOneResult& phase_one, double adr,
                               double bin_width_mbps);

// Chooses the final estimate, prints it and ends the run with status 0.
[[noreturn]] void select_capacity(const PhaseOneResult& phase_one, double adr,
                                  double bin_width_mbps);

// Phase I, Phase II and the final selection; ends the run.
[[noreturn]] void run_phases(const PathCalibration& calibration,
                             const PreliminaryResult& preliminary,
                             RateSamples& samples, TrainSession& session);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PHASES_H_
