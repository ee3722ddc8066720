#include "sender/probe_budget.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace snd {

int64_t budget_clock_usec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

ProbeBudget full_budget(int64_t now_usec) {
  ProbeBudget budget;
  budget.at_usec = now_usec;
  return budget;
}

// The budget as it stands at now_usec: refilled at the allowed rates, up
// to one second of each.
static ProbeBudget refilled(const ProbeBudget& budget, int64_t now_usec) {
  ProbeBudget b = budget;
  const double sec =
      static_cast<double>(std::max<int64_t>(now_usec - b.at_usec, 0)) / 1e6;
  b.packets = std::min<double>(b.packets + sec * BUDGET_PACKETS_PER_SEC,
                               BUDGET_PACKETS_PER_SEC);
  b.bytes = std::min<double>(b.bytes + sec * BUDGET_BYTES_PER_SEC,
                             BUDGET_BYTES_PER_SEC);
  b.at_usec = std::max(now_usec, b.at_usec);
  return b;
}

static double wire_bytes(int32_t packets, int32_t size_bytes) {
  return static_cast<double>(std::max(packets, 0)) *
         (std::max(size_bytes, 0) + proto::IP_UDP_HEADER_BYTES);
}

int64_t budget_wait_usec(const ProbeBudget& budget, int64_t now_usec,
                         int32_t packets, int32_t size_bytes) {
  const ProbeBudget b = refilled(budget, now_usec);
  const double missing_packets = std::max(packets, 0) - b.packets;
  const double missing_bytes = wire_bytes(packets, size_bytes) - b.bytes;
  const double sec =
      std::max({0.0, missing_packets / BUDGET_PACKETS_PER_SEC,
                missing_bytes / BUDGET_BYTES_PER_SEC});
  return static_cast<int64_t>(std::ceil(sec * 1e6));
}

void spend_budget(ProbeBudget& budget, int64_t now_usec, int32_t packets,
                  int32_t size_bytes) {
  budget = refilled(budget, now_usec);
  budget.packets -= std::max(packets, 0);
  budget.bytes -= wire_bytes(packets, size_bytes);
}

}  // namespace snd
