// The final choice between the Phase I modes and the ADR.
#include <cstdint>

#include "receiver/output.h"
#include "receiver/selection.h"
#include "receiver/report.h"
#include "receiver/run_record.h"
#include "receiver/session_end.h"

namespace rcv {

static void say_range(double low, double high) {
  say(Level::VERBOSE, "\t");
  say_rate(Level::VERBOSE, low);
  say(Level::VERBOSE, "to");
  say_rate(Level::VERBOSE, high);
}

CapacityChoice choose_capacity(const PhaseOneResult& phase_one, double adr,
                               double bin_width_mbps) {
  CapacityChoice choice;
  choice.range = range_around(adr, bin_width_mbps);
  if (!phase_one.completed) {
    // Packet pairs too close in time to trust: the ADR lies at or below the
    // capacity, so it can only bound it from below.
    say(Level::VERBOSE,
        "--> Phase I was aborted.\n--> The following estimate is a lower "
        "bound for the path capacity.\n ");
    choice.kind = CapacityKind::LOWER_BOUND;
    return choice;
  }

  say(Level::VERBOSE, "\n--> Possible capacity values:\n");
  double best = 0.0;
  for (int32_t i = 0; i < phase_one.modes.count; ++i) {
    const ModeRecord& mode = phase_one.modes.modes[i];
    // The capacity cannot lie below the ADR.
    if (!(mode.mode_high > adr)) continue;
    const double merit = figure_of_merit(mode, phase_one.sorted_count);
    say_range(mode.mode_low, mode.mode_high);
    say(Level::VERBOSE, " - Figure of merit: %.2f\n", merit);
    if (merit > best) {
      best = merit;
      choice.kind = CapacityKind::PHASE_ONE_MODE;
      choice.range = CapacityRange{mode.mode_low, mode.mode_high};
    }
  }
  if (best > 0.0) return choice;

  choice.kind = CapacityKind::ADR_MODE;
  say_range(choice.range.low, choice.range.high);
  say(Level::VERBOSE, " - ADR mode\n");
  return choice;
}

void select_capacity(const PhaseOneResult& phase_one, double adr,
                     double bin_width_mbps) {
  const CapacityChoice choice = choose_capacity(phase_one, adr, bin_width_mbps);
  switch (choice.kind) {
    case CapacityKind::PHASE_ONE_MODE:
      run_record.method = Method::PHASE_ONE_MODE;
      break;
    case CapacityKind::ADR_MODE:
      run_record.method = Method::ADR_MODE;
      break;
    case CapacityKind::LOWER_BOUND:
      run_record.method = Method::ADR_LOWER_BOUND;
      break;
  }
  print_final_estimate(choice.range.low, choice.range.high);
  terminate_session(0);
}

}  // namespace rcv
