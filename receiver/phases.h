// The order of the phases: Phase I, Phase II, then the final selection.
#ifndef VANTOREL_RECEIVER_PHASES_H_
#define VANTOREL_RECEIVER_PHASES_H_

#include "receiver/plan.h"
#include "receiver/preliminary.h"
#include "receiver/run.h"
#include "receiver/train.h"

namespace rcv {

// Phase I, Phase II and the final selection, as plan sets their pauses
// and trains; ends the run.
[[noreturn]] void run_phases(const PathCalibration& calibration,
                             const PreliminaryResult& preliminary,
                             RateSamples& samples, TrainSession& session,
                             RunPlan& plan);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PHASES_H_
