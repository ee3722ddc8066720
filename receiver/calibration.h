// Path calibration: train spacing, packet size, minimum acceptable
// dispersion, maximum train length and the interrupt-coalescence check.
#ifndef VANTOREL_RECEIVER_CALIBRATION_H_
#define VANTOREL_RECEIVER_CALIBRATION_H_

#include "receiver/run.h"

namespace rcv {

// Calibrates the path after the round-trip time rtt_ms: fills calibration,
// leaves the accepted discovery rates in samples. Does not return when
// interrupt coalescence is detected (the coalescence test ends the run).
void run_calibration(double rtt_ms, PathCalibration& calibration,
                     RateSamples& samples, TrainSession& session);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_CALIBRATION_H_
