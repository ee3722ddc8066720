/*
 * Turns what the phases have measured into the partial figures of an interrupted run and prints
 * them. summarise_partial copies the sources into a plain result, stage by stage, working out the
 * ADR so far on the way; say_partial_results then prints from that result alone. Figures of a
 * stage not yet reached keep their defaults, and a NaN left in the ADR is how the printing knows
 * there is none.
 */
#include "receiver/partial_results.h"

#include <algorithm>
#include <array>
#include <span>

#include "receiver/output.h"
#include "receiver/phase_one.h"
#include "receiver/progress.h"
#include "receiver/stats.h"

namespace rcv {

// Starts at stage NONE, from which summarise_partial yields no figures.
PartialSources partial_sources;

// The ADR so far: the trimmed mean, over a sorted copy of the rates.
static double adr_so_far(const PhaseTwoRates& rates) {
  const int32_t count = std::clamp(rates.count, 0, PHASE_TWO_TRAINS);
  std::array<double, PHASE_TWO_TRAINS> sorted{};
  // One rate fewer than the count is sorted, so 56 rates give 55; max stops an empty set from
  // giving -1.
  const int32_t sorted_count = std::max(count - 1, 0);
  sort_ascending(std::span<const double>(rates.rates), sorted, sorted_count);
  return phase_two_statistics(sorted, count).mean;
}

PartialResults summarise_partial(const PartialSources& sources) {
  PartialResults partial;
  partial.stage = sources.stage;
  if (sources.stage == PartialStage::NONE) return partial;
  partial.resolution_mbps = sources.preliminary.bin_width;
  partial.mean_mbps = sources.preliminary.mean_rate;
  partial.cov = sources.cov;
  if (sources.stage == PartialStage::PHASE_ONE) {
    partial.stage_planned = PHASE_ONE_TRAINS;
    if (sources.phase_one_rates != nullptr) {
      partial.stage_rates = sources.phase_one_rates->count;
    }
    return partial;
  }
  partial.phase_one_aborted = sources.phase_one_aborted;
  partial.phase_one_completed = !sources.phase_one_aborted;
  if (sources.phase_one_modes != nullptr && partial.phase_one_completed) {
    const ModeTable& modes = *sources.phase_one_modes;
    // The loop stops at MAX_NO_MODES even if the table's count says more.
    for (int32_t i = 0; i < std::min(modes.count, MAX_NO_MODES); ++i) {
      const ModeRecord& m = modes.modes[i];
      partial.phase_one_modes.push_back(
          PartialMode{m.mode_low, m.mode_high, m.mode_count});
    }
  }
  partial.stage_planned = PHASE_TWO_TRAINS;
  if (sources.phase_two_rates != nullptr) {
    partial.stage_rates = sources.phase_two_rates->count;
    partial.adr_trains = sources.phase_two_rates->count;
    partial.adr_mbps = adr_so_far(*sources.phase_two_rates);
  }
  return partial;
}

const char* partial_stage_key(PartialStage stage) {
  switch (stage) {
    case PartialStage::NONE:
      return "";
    case PartialStage::PHASE_ONE:
      return "phase_one";
    case PartialStage::PHASE_TWO:
      return "phase_two";
  }
  return "";
}

const char* partial_stage_title(PartialStage stage) {
  switch (stage) {
    case PartialStage::NONE:
      return "";
    case PartialStage::PHASE_ONE:
      return "Phase I";
    case PartialStage::PHASE_TWO:
      return "Phase II";
  }
  return "";
}

void say_partial_results(const PartialResults& partial) {
  if (partial.stage == PartialStage::NONE) return;
  // The leading newlines end a line the interrupt may have cut short, so the heading starts at the
  // margin.
  say(Level::NORMAL,
      "\n\nPartial results (interrupted in %s, %d of %d trains): not a "
      "capacity estimate\n",
      partial_stage_title(partial.stage), partial.stage_rates,
      partial.stage_planned);
  say(Level::NORMAL,
      "\tPreliminary: resolution %.2f Mbps - mean %.2f Mbps - coefficient "
      "of variation %.3f\n",
      partial.resolution_mbps, partial.mean_mbps, partial.cov);
  if (partial.phase_one_aborted) {
    say(Level::NORMAL, "\tPhase I: aborted\n");
  }
  for (const PartialMode& m : partial.phase_one_modes) {
    // The cast matches %lld on platforms where int64_t is long.
    say(Level::NORMAL,
        "\tPhase I mode: %.2f Mbps to %.2f Mbps - %lld measurements\n",
        m.low_mbps, m.high_mbps, static_cast<long long>(m.count));
  }
  if (partial.stage != PartialStage::PHASE_TWO) return;
  // With 21 rates, one below the minimum, the mean is NaN and the other branch reports the count
  // alone.
  if (std::isfinite(partial.adr_mbps)) {
    say(Level::NORMAL, "\tADR so far: %.2f Mbps from %d trains\n",
        partial.adr_mbps, partial.adr_trains);
  } else {
    say(Level::NORMAL, "\tADR so far: none, %d trains are too few\n",
        partial.adr_trains);
  }
}

}  // namespace rcv
