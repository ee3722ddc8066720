// The order of the phases: Phase I, Phase II, then the final selection.
#ifndef VANTOREL_RECEIVER_PHASES_H_
#define VANTOREL_RECEIVER_PHASES_H_

#include "receiver/preliminary.h"
#include "receiver/run.h"
#include "receiver/train.h"

namespace rcv {

// Phase I, Phase II and the final selection; ends the run.
[[noreturn]] void run_phases(const PathCalibration& calibration,
                             const PreliminaryResult& preliminary,
                             RateSamples& samples, TrainSession& session);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PHASES_H_
