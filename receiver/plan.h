// The plan of a run: the pause after each train and the number of trains of
// each stage. Without a time budget it is the fixed schedule (the spacing
// rule, 25 trains per Phase I step, 500 in Phase II). With one (--time) the
// stages tell it what they measured and it fits the run into the budget
// while the average probe load stays within a share of the capacity.
#ifndef VANTOREL_RECEIVER_PLAN_H_
#define VANTOREL_RECEIVER_PLAN_H_

#include <array>
#include <cstdint>

namespace rcv {

// Stages the plan sets pauses and counts for.
enum class PlanStage { CALIBRATION, PRELIMINARY, PHASE_ONE, PHASE_TWO };
constexpr int32_t PLAN_STAGES = 4;

// --max-load when not given: probe traffic averages at most 5 % of the
// capacity's lower bound.
constexpr double DEFAULT_MAX_LOAD_PERCENT = 5.0;
// Fewest good trains of a Phase I step in a shortened run: with 40 steps,
// 200 rates, so a capacity mode spread over a quarter of the steps still
// holds the 16 rates mode detection needs.
constexpr int32_t MIN_PHASE_ONE_TRAINS_PER_STEP = 5;
// Fewest good trains of Phase II in a shortened run: its trimmed mean
// leaves ten rates out at each end, and stops only once its standard error
// is small beside the bin width.
constexpr int32_t MIN_PHASE_TWO_TRAINS = 50;
// A shortened Phase II may stop once the standard error of its mean is at
// most this share of the bin width.
constexpr double PHASE_TWO_STOP_SHARE_OF_BIN = 0.125;
// The pause is never shorter than this, whatever the load allows.
constexpr int32_t MIN_PLANNED_PAUSE_MS = 1;
// The seconds the receiver sleeps before Phase I and before Phase II.
constexpr double PHASE_SLEEPS_S = 2.0;
// Per-train cost beyond the pause and the round trip (thread, writes,
// wake-ups) assumed until the run has measured it.
constexpr double DEFAULT_TRAIN_OVERHEAD_MS = 1.0;

// What the path and the sender are known to be at one point of the run.
struct PlanPath {
  double capacity_low_mbps = 0.0;  // lower bound of the capacity; 0 unknown
  double rtt_ms = 0.0;             // average round-trip time
  double overhead_ms = DEFAULT_TRAIN_OVERHEAD_MS;  // per train, measured
  bool sender_sleeps = false;  // the sender pauses in whole seconds
  double max_load_percent = DEFAULT_MAX_LOAD_PERCENT;
};

// The bits of the phases' trains, as the calibration left them.
struct PhaseTrains {
  double phase_one_bits = 0.0;  // a Phase I train of average packet size
  double phase_two_bits = 0.0;  // a Phase II train, packet 0 included
};

// Pauses and counts of both phases for the time left.
struct PhasePlan {
  int32_t phase_one_pause_ms = 0;  // for a train of phase_one_bits
  int32_t phase_two_pause_ms = 0;
  int32_t phase_one_per_step = 25;  // good trains per step
  int32_t phase_two_trains = 500;   // good trains at most
  bool shortened = false;           // fewer trains than the default
  bool fits = true;                 // within the time left
  double planned_s = 0.0;           // expected seconds of both phases
};

// The run's plan and what the stages told it. Lives in main for the run.
struct RunPlan {
  double time_budget_s = 0.0;  // --time; 0: the default schedule
  double max_load_percent = DEFAULT_MAX_LOAD_PERCENT;
  int32_t default_spacing_ms = 0;  // the spacing rule's pause for the RTT
  PlanPath path;
  double start_s = 0.0;              // monotonic seconds at the start
  double discovery_low_mbps = 0.0;   // lowest rate discovery kept
  bool discovery_long_kept = false;  // of a train of 10 packets or more
  int32_t pauses_measured = 0;       // trains whose real pause was measured
  std::array<int32_t, PLAN_STAGES> pause_ms{};  // last pause per stage
  std::array<int32_t, PLAN_STAGES> trains{};    // good trains per stage
  double stage_start_s = 0.0;                   // when the current stage began
  int32_t stage_trains = 0;     // good trains of the current stage
  PhasePlan phases;             // set once the preliminary rate is known
  double planned_s = 0.0;       // the whole run, as last planned
  bool told_too_short = false;  // the budget line has been written
  bool told_sleeping = false;   // the sleeping-sender line as well
  double phase_two_sum = 0.0;   // accepted Phase II rates, for the stop
  double phase_two_sum_sq = 0.0;
  int32_t phase_two_accepted = 0;
};

// True when the run is planned to a budget (--time).
bool plan_timed(const RunPlan& plan);

// Pause the sender really keeps when pause_ms is ordered: a sleeping one
// the whole seconds strictly above it.
int32_t sender_pause_ms(const PlanPath& path, int32_t pause_ms);

// The shortest pause after a train of train_bits that keeps the average
// probe load at or below the load bound of the capacity's lower bound,
// leaves twice the train time to drain and rests the path 1.25 round trips
// between trains (the exchange itself gives one). Without a capacity
// lower bound (0) only the floor and the rest count.
int32_t load_pause_ms(const PlanPath& path, double train_bits);

// Pauses and counts of both phases that end within seconds_left, the
// phases' sleeps included. Where the default counts do not fit, both
// phases are cut in the same proportion down to their minimums; fits is
// false when even those do not fit.
PhasePlan plan_phases(const PlanPath& path, const PhaseTrains& trains,
                      double seconds_left);

// Expected seconds of count trains of train_bits at an ordered pause.
double stage_seconds(const PlanPath& path, double train_bits, int32_t pause_ms,
                     int32_t count);

// The run begins: the budget (0 for none), the load bound and the RTT.
void plan_start(RunPlan& plan, double time_budget_s, double max_load_percent,
                double rtt_ms, double start_s);

// A stage's trains begin now_s: the plan learns the per-train overhead
// from their cycle.
void plan_stage_begins(RunPlan& plan, double now_s);

// The pause a discovery train of n packets of packet_bits each should
// follow: the default spacing without a budget, or until a rate is known.
int32_t discovery_pause_ms(const RunPlan& plan, int32_t n, int32_t packet_bits);

// The pause of the preliminary trains of n packets of packet_bits.
int32_t preliminary_pause_ms(const RunPlan& plan, int32_t n,
                             int32_t packet_bits);

// Called once the preliminary rates are known: plans both phases from the
// capacity lower bound and the time left at now_s. Writes the line that
// says when the budget cannot be kept.
void plan_after_preliminary(RunPlan& plan, double capacity_low_mbps,
                            const PhaseTrains& trains, double now_s);

// The pause of a Phase I step's trains of step_bits, and of Phase II.
int32_t phase_one_pause_ms(const RunPlan& plan, double step_bits);
int32_t phase_two_pause_ms(const RunPlan& plan);

// Good trains per Phase I step, and Phase II's most.
int32_t phase_one_trains_per_step(const RunPlan& plan);
int32_t phase_two_trains(const RunPlan& plan);

// A good train of train_bits came in, now_s, in stage; pause_usec is the
// pause the sender kept before its notice (negative when unknown), ordered
// the pause it was asked for. Learns the per-train overhead and whether
// the sender sleeps in whole seconds (writes one line when it does).
void plan_train_done(RunPlan& plan, PlanStage stage, double train_bits,
                     double pause_usec, int32_t ordered_ms, double now_s);

// Notes the rate of a kept discovery train of n packets. Until a train of
// PLAN_LONG_TRAIN packets or more was kept, the plan counts on half the
// lowest rate: a pair or short train can read far above the capacity; the
// rate of a long one lies at or below it.
constexpr int32_t PLAN_LONG_TRAIN = 10;
void plan_discovery_rate(RunPlan& plan, double rate_mbps, int32_t n);

// A shortened Phase II notes each accepted rate; true when it may stop:
// at least MIN_PHASE_TWO_TRAINS and a standard error of the mean at most
// PHASE_TWO_STOP_SHARE_OF_BIN of bin_width.
bool phase_two_may_stop(RunPlan& plan, double rate_mbps, double bin_width);

// Average probe load, percent of capacity_low_mbps, of probe_bytes sent
// over seconds; NaN when either is unknown or not positive.
double average_load_percent(double probe_bytes, double seconds,
                            double capacity_low_mbps);

// Seconds of the monotonic clock, for the plan's time keeping.
double plan_clock_s();

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PLAN_H_
