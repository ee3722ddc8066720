// Drawing one run of the receiver as an SVG picture: histograms of its rates
// with the modes, the ADR and the final estimate marked on them.
#ifndef VANTOREL_PLOT_SVG_H_
#define VANTOREL_PLOT_SVG_H_

#include <cstdio>

#include "plot/log_parse.h"

namespace plot {

// Writes a complete SVG document for the run to out: one panel per group of
// rates the run's ending is judged on (the preliminary rates for a quick
// termination, the coalescence estimates for the coalescence test, else the
// Phase I and Phase II rates, or the stages an interrupted run reached),
// each on a rate axis in Mbps of its own (data-lo, data-hi), and a strip
// around the estimate under a Phase I panel wider than 40 bins. Bars, mode
// bands, bells, the ADR and the estimate carry their values in data-
// attributes; an interrupted run has no estimate marks.
// Returns false when writing to out failed.
bool write_svg(FILE* out, const RunData& run, int run_number);

}  // namespace plot

#endif  // VANTOREL_PLOT_SVG_H_
