/*
 * Repeats recv_train until a train is good, then derives dispersion, rate and acceptance from the
 * session's arrival times.
 */
#include "receiver/measure.h"

#include "common/protocol.h"

namespace rcv {

double train_dispersion_usec(const TrainTimes& times, int32_t n) {
  // Slots 0..n take n + 1 entries, so n = 50 needs 51.
  if (n < 1 || times.at.size() < static_cast<size_t>(n) + 1) return 0.0;
  return arrival_diff_usec(times.at[1], times.at[n]);
}

GoodTrain receive_good_train(TrainSession& session, int32_t n, int32_t bits,
                             double threshold_usec) {
  while (recv_train(n, session) != TRAIN_GOOD) {
  }
  GoodTrain train;
  train.dispersion_usec = train_dispersion_usec(session.times, n);
  // Bits per microsecond equal Mbps: 12000 bits over 120 usec give 100.
  train.rate_mbps = static_cast<double>(bits) / train.dispersion_usec;
  train.accepted = train.dispersion_usec > threshold_usec;
  return train;
}

}  // namespace rcv
