// Arrival times of probe packets at the resolution the kernel stamps them
// with, and the differences that every dispersion is measured from.
#ifndef VANTOREL_RECEIVER_ARRIVAL_TIME_H_
#define VANTOREL_RECEIVER_ARRIVAL_TIME_H_

#include <cstdint>
#include <ctime>

#include "common/protocol.h"

namespace rcv {

// One arrival: seconds and nanoseconds of the time-of-day clock, nsec in
// 0..999999999. A time-of-day reading fills only whole microseconds of it.
struct ArrivalTime {
  int64_t sec = 0;
  int64_t nsec = 0;
};

// A microsecond time-of-day reading as an arrival time; exact.
ArrivalTime arrival_from_clock(const proto::Timestamp& t);

// A kernel receive stamp as an arrival time; exact.
ArrivalTime arrival_from_kernel(const timespec& t);

// b - a in microseconds with the nanoseconds as its fraction: the
// difference is exact in 64-bit nanoseconds and converted to double once,
// so two whole-microsecond arrivals give exactly what the microsecond
// difference of their clock readings gives.
double arrival_diff_usec(const ArrivalTime& a, const ArrivalTime& b);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_ARRIVAL_TIME_H_
