// Preliminary measurements with train lengths 2 to 10, and quick
// termination.
#ifndef VANTOREL_RECEIVER_PRELIMINARY_H_
#define VANTOREL_RECEIVER_PRELIMINARY_H_

#include "receiver/run.h"

namespace rcv {

struct PreliminaryResult {
  double mean_rate = 0.0;  // Mbps, mean of the (trimmed) sorted rates
  double std_dev = 0.0;    // Mbps, standard deviation of the same rates
  double bin_width = 0.0;  // Mbps, the capacity resolution
};

// Measures, derives the capacity resolution and returns it, or prints the
// final estimate and ends the run (quick termination).
PreliminaryResult run_preliminary(const PathCalibration& calibration,
                                  bool quick_termination, RateSamples& samples,
                                  TrainSession& session);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PRELIMINARY_H_
