// What the tests of the mode tables and of their readers (the ADR, the
// final selection) build their cases from: a mode as detect_mode reports
// it, a table of such modes, and the output capture their suite shares.
#ifndef VANTOREL_RECEIVER_MODE_TABLE_TEST_UTIL_H_
#define VANTOREL_RECEIVER_MODE_TABLE_TEST_UTIL_H_

#include <cstdint>
#include <vector>

#include "receiver/mode_table.h"
#include "receiver/modes.h"
#include "receiver/output_capture_test_util.h"

namespace rcv {

// The tests of what the phases write, whichever room they test, form one
// suite on the output capture.
using PhasesOutput = OutputCapture;

// A mode from low to high Mbps holding count rates, its bell the same
// count, with the bell's kurtosis.
inline ModeRecord mode(double low, double high, int64_t count,
                       double kurtosis) {
  ModeRecord m;
  m.mode_low = low;
  m.mode_high = high;
  m.mode_count = count;
  m.bell_count = count;
  m.bell_kurtosis = kurtosis;
  return m;
}

// A table holding modes in their order.
inline ModeTable table_of(const std::vector<ModeRecord>& modes) {
  ModeTable table;
  for (const ModeRecord& m : modes) table.modes[table.count++] = m;
  return table;
}

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_MODE_TABLE_TEST_UTIL_H_
