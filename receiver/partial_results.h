// What an interrupted run keeps: the stages it finished and the figures it
// had so far, reported as partial and never as an estimate.
#ifndef VANTOREL_RECEIVER_PARTIAL_RESULTS_H_
#define VANTOREL_RECEIVER_PARTIAL_RESULTS_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "receiver/mode_table.h"
#include "receiver/phase_two.h"
#include "receiver/preliminary.h"
#include "receiver/run.h"

namespace rcv {

// The stage a run was in when it ended, as far as partial figures go.
enum class PartialStage {
  NONE,       // before the preliminary measurements had a result
  PHASE_ONE,  // after the preliminary measurements
  PHASE_TWO,  // after Phase I
};

// Where the phases keep what they have measured so far. The phases set the
// pointers as each stage starts; the records pointed to live for the whole
// run. Read only after an interrupt, on the main thread.
struct PartialSources {
  PartialStage stage = PartialStage::NONE;
  PreliminaryResult preliminary;
  double cov = NAN;                              // of the preliminary rates
  const RateSamples* phase_one_rates = nullptr;  // accepted in Phase I so far
  const ModeTable* phase_one_modes = nullptr;    // once Phase I completed
  bool phase_one_aborted = false;
  const PhaseTwoRates* phase_two_rates = nullptr;  // accepted in Phase II
};

extern PartialSources partial_sources;

// One Phase I mode as the partial figures give it.
struct PartialMode {
  double low_mbps = 0.0;
  double high_mbps = 0.0;
  int64_t count = 0;  // measurements in the mode
};

// The partial figures of a run, ready for the log and the JSON record.
struct PartialResults {
  PartialStage stage = PartialStage::NONE;
  int32_t stage_rates = 0;    // rates accepted in the stage under way
  int32_t stage_planned = 0;  // good trains the stage asks for
  double resolution_mbps = NAN;
  double mean_mbps = NAN;  // of the preliminary rates
  double cov = NAN;
  bool phase_one_completed = false;
  bool phase_one_aborted = false;
  std::vector<PartialMode> phase_one_modes;
  // Trimmed mean of the Phase II rates so far, as the ADR is taken when no
  // mode stands out; NaN under MIN_PHASE_TWO_RATES rates.
  double adr_mbps = NAN;
  int32_t adr_trains = 0;  // Phase II rates the ADR so far rests on
};

// The partial figures of sources. Pure: reads only what sources points to.
PartialResults summarise_partial(const PartialSources& sources);

// Name of a stage for the JSON record ("phase_one"), and for people
// ("Phase I"). Empty for NONE.
const char* partial_stage_key(PartialStage stage);
const char* partial_stage_title(PartialStage stage);

// Writes the partial figures to the log and the screen (normal level),
// when there are any: a heading that names the stage and how far it came,
// then one line per figure, rates with two decimals.
void say_partial_results(const PartialResults& partial);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PARTIAL_RESULTS_H_
