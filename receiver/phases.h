// Phase I (possible capacity modes), Phase II (the asymptotic dispersion
// rate) and the final selection.
#ifndef VANTOREL_RECEIVER_PHASES_H_
#define VANTOREL_RECEIVER_PHASES_H_

#include <array>
#include <cstdint>

#include "receiver/modes.h"
#include "receiver/preliminary.h"
#include "receiver/run.h"

namespace rcv {

// Most modes one phase may store.
constexpr int32_t MAX_NO_MODES = 1000;

// The modes one phase reported, in the order detect_mode found them.
struct ModeTable {
  std::array<ModeRecord, MAX_NO_MODES> modes{};
  int32_t count = 0;
};

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PHASES_H_
