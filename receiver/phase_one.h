// Phase I: packet pairs and short trains of growing sizes, whose local
// modes are the possible capacities.
#ifndef VANTOREL_RECEIVER_PHASE_ONE_H_
#define VANTOREL_RECEIVER_PHASE_ONE_H_

#include <cstdint>

#include "receiver/mode_table.h"
#include "receiver/plan.h"
#include "receiver/preliminary.h"
#include "receiver/run.h"
#include "receiver/train.h"

namespace rcv {

// Phase I: steps, good trains per step, and the tolerance for trains too
// short in time to trust.
constexpr int32_t PHASE_ONE_STEPS = 40;
constexpr int32_t PHASE_ONE_TRAINS_PER_STEP = 25;
constexpr int32_t MAX_IGNORED_PER_STEP = 6;
// Bytes added to the next packet size after a step with too many ignored
// trains, on top of the normal increment.
constexpr int32_t IGNORED_SIZE_BOOST = 275;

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

// The first Phase I step, for the calibrated path.
PhaseOnePlan plan_phase_one(const PathCalibration& calibration);

// The "completed" percentage printed before step (0-based).
int32_t phase_one_percent(int32_t step);

// Moves step on to the next one after ignored of its trains (of trains
// per step) were ignored: too many are more than MAX_IGNORED_PER_STEP of
// PHASE_ONE_TRAINS_PER_STEP, in proportion. Leaves step unchanged and
// returns ABORT when Phase I must end.
StepVerdict advance_phase_one(const PhaseOnePlan& plan,
                              int32_t max_packet_size, int32_t ignored,
                              PhaseOneStep& step,
                              int32_t trains = PHASE_ONE_TRAINS_PER_STEP);

// Runs the 40 steps of Phase I into result, using samples as its storage;
// run_plan gives the pause and the trains per step.
void run_phase_one(const PathCalibration& calibration,
                   const PreliminaryResult& preliminary, RateSamples& samples,
                   TrainSession& session, PhaseOneResult& result,
                   RunPlan& run_plan);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PHASE_ONE_H_
