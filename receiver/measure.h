// The measurement the preliminary trains and both phases take from one
// good train: its dispersion, its rate and whether it can be trusted.
#ifndef VANTOREL_RECEIVER_MEASURE_H_
#define VANTOREL_RECEIVER_MEASURE_H_

#include <cstdint>

#include "receiver/train.h"

namespace rcv {

struct GoodTrain {
  double dispersion_usec = 0.0;  // arrival of packet 1 to that of packet n
  double rate_mbps = 0.0;        // bits over the dispersion
  bool accepted = false;         // dispersion above the threshold
};

// Microseconds from the arrival of packet 1 to that of packet n of a train
// whose times hold slots 0..n, with the stamps' nanoseconds as fraction;
// 0.0 when they do not.
double train_dispersion_usec(const TrainTimes& times, int32_t n);

// Requests trains of length n until one arrives good (the sender holds the
// length and packet size already) and measures it: bits over its
// dispersion, accepted when the dispersion exceeds threshold_usec. Trains
// that are not good leave no trace; recv_train bounds how many in a row.
GoodTrain receive_good_train(TrainSession& session, int32_t n, int32_t bits,
                             double threshold_usec);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_MEASURE_H_
