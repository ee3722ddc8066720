// Mode detection over a sorted sample of rates.
#ifndef VANTOREL_RECEIVER_MODES_H_
#define VANTOREL_RECEIVER_MODES_H_

#include <cstdint>
#include <span>

namespace rcv {

// Results of detect_mode (returned as doubles).
constexpr double MODE_NONE_LEFT = -2.0;   // no available rate left
constexpr double MODE_NOT_SHOWN = -1.0;   // bell taken, no mode reported
constexpr double MODE_FOUND = 1.0;        // a mode is reported in the record

// One mode and its modal bell.
struct ModeRecord {
  double mode_low = 0.0;        // Mbps, lowest rate of the central window
  double mode_high = 0.0;       // Mbps, highest rate of the central window
  int64_t mode_count = 0;       // rates in the central window
  int64_t bell_count = 0;       // rates in the modal bell
  double bell_low = 0.0;        // Mbps, rate at the bell's lowest index
  double bell_high = 0.0;       // Mbps, rate at the bell's highest index
  double bell_kurtosis = 0.0;   // sample_kurtosis of the bell, or -99999.0
};

// Finds the next mode among the available rates of rates[0..n-1] (sorted
// ascending) with bin width bin_width_mbps, clears the flags of its bell
// and prints it. available holds n flags (non-zero: not yet taken).
// Returns MODE_NONE_LEFT, MODE_NOT_SHOWN or MODE_FOUND. MODE_NONE_LEFT
// leaves record untouched; MODE_NOT_SHOWN leaves mode_low and mode_high as
// they were. Every other call clears at least one flag, so repeating it
// until MODE_NONE_LEFT takes at most n + 1 calls. n beyond either span is
// cut to the shorter one; any rates, flags and bin width are safe.
double detect_mode(std::span<const double> rates, std::span<int16_t> available,
                   int32_t n, ModeRecord& record, double bin_width_mbps);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_MODES_H_
