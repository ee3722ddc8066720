// The order of the phases.
#include "receiver/phases.h"

#include "receiver/partial_results.h"
#include "receiver/phase_one.h"
#include "receiver/phase_two.h"
#include "receiver/run_record.h"
#include "receiver/selection.h"

namespace rcv {

void run_phases(const PathCalibration& calibration,
                const PreliminaryResult& preliminary, RateSamples& samples,
                TrainSession& session, RunPlan& plan) {
  // Static: the two mode tables alone take over 100 KB.
  static PhaseOneResult phase_one;
  static PhaseTwoRates phase_two_rates;
  static ModeTable phase_two_modes;
  // An interrupt from here on keeps what the stages below have measured.
  samples.count = 0;
  partial_sources.preliminary = preliminary;
  partial_sources.cov = run_record.cov;
  partial_sources.phase_one_rates = &samples;
  partial_sources.stage = PartialStage::PHASE_ONE;
  record_stage("phase_one");
  run_phase_one(calibration, preliminary, samples, session, phase_one, plan);
  partial_sources.phase_one_modes = &phase_one.modes;
  partial_sources.phase_one_aborted = !phase_one.completed;
  phase_two_rates.count = 0;
  partial_sources.phase_two_rates = &phase_two_rates;
  partial_sources.stage = PartialStage::PHASE_TWO;
  record_stage("phase_two");
  const double adr = run_phase_two(calibration, preliminary, session,
                                   phase_two_rates, phase_two_modes, plan);
  record_stage("selection");
  select_capacity(phase_one, adr, preliminary.bin_width);
}

}  // namespace rcv
