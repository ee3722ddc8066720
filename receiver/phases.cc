// The order of the phases.
#include "receiver/phases.h"

#include "receiver/phase_one.h"
#include "receiver/phase_two.h"
#include "receiver/selection.h"

namespace rcv {

void run_phases(const PathCalibration& calibration,
                const PreliminaryResult& preliminary, RateSamples& samples,
                TrainSession& session, RunPlan& plan) {
  // Static: the two mode tables alone take over 100 KB.
  static PhaseOneResult phase_one;
  static PhaseTwoRates phase_two_rates;
  static ModeTable phase_two_modes;
  run_phase_one(calibration, preliminary, samples, session, phase_one, plan);
  const double adr = run_phase_two(calibration, preliminary, session,
                                   phase_two_rates, phase_two_modes, plan);
  select_capacity(phase_one, adr, preliminary.bin_width);
}

}  // namespace rcv
