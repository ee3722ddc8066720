// The final selection: a Phase I mode above the ADR, the ADR mode, or a
// lower bound.
#ifndef VANTOREL_RECEIVER_SELECTION_H_
#define VANTOREL_RECEIVER_SELECTION_H_

#include "receiver/phase_one.h"
#include "receiver/preliminary.h"

namespace rcv {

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

// Chooses the final estimate from the Phase I result and the ADR, writing
// the candidates it weighed (verbose level).
CapacityChoice choose_capacity(const PhaseOneResult& phase_one, double adr,
                               double bin_width_mbps);

// Chooses the final estimate, prints it and ends the run with status 0.
[[noreturn]] void select_capacity(const PhaseOneResult& phase_one, double adr,
                                  double bin_width_mbps);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_SELECTION_H_
