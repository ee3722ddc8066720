/*
 * Brings both clock sources to seconds and nanoseconds, so that one integer subtraction serves
 * either.
 */
#include "receiver/arrival_time.h"

namespace rcv {

constexpr int64_t NSEC_PER_USEC = 1000;
constexpr int64_t NSEC_PER_SEC = 1000000000;

ArrivalTime arrival_from_clock(const proto::Timestamp& t) {
  return ArrivalTime{t.sec, t.usec * NSEC_PER_USEC};
}

ArrivalTime arrival_from_kernel(const timespec& t) {
  return ArrivalTime{static_cast<int64_t>(t.tv_sec),
                     static_cast<int64_t>(t.tv_nsec)};
}

double arrival_diff_usec(const ArrivalTime& a, const ArrivalTime& b) {
  // From {10, 999999500} to {11, 500} this is 1000000000 - 999999000 = 1000 nsec, so 1.0 usec.
  const int64_t nsec = (b.sec - a.sec) * NSEC_PER_SEC + (b.nsec - a.nsec);
  return static_cast<double>(nsec) / static_cast<double>(NSEC_PER_USEC);
}

}  // namespace rcv
