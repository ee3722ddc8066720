// Interrupt coalescence at the receiving host: its detection on one train
// and the test with long trains that replaces the normal stages.
#ifndef VANTOREL_RECEIVER_COALESCENCE_H_
#define VANTOREL_RECEIVER_COALESCENCE_H_

#include <cstdint>

#include "receiver/train.h"

namespace rcv {

// 1 when the arrival gaps of the train of length n (times.at[0..n]) show
// interrupt coalescence for a receive latency of latency_usec, else 0.
int check_coalescence(const TrainTimes& times, int32_t n, double latency_usec);

// Measures with ten long trains, estimates the capacity from the bursts and
// ends the run (status 0 after a final estimate, 255 with too few).
[[noreturn]] void coalescence_test(int32_t packet_size, int32_t train_id,
                                   int32_t latency_usec);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_COALESCENCE_H_
