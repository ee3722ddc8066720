// The modes one phase collects from its sorted rates, and how they are
// weighed.
#ifndef VANTOREL_RECEIVER_MODE_TABLE_H_
#define VANTOREL_RECEIVER_MODE_TABLE_H_

#include <array>
#include <cstdint>
#include <span>

#include "receiver/modes.h"
#include "receiver/output.h"

namespace rcv {

// Most modes one phase may store.
constexpr int32_t MAX_NO_MODES = 1000;

// The modes one phase reported, in the order detect_mode found them.
struct ModeTable {
  std::array<ModeRecord, MAX_NO_MODES> modes{};
  int32_t count = 0;
};

// (mode_count / n) x bell_kurtosis, where n is the number of sorted rates
// the mode was found among.
double figure_of_merit(const ModeRecord& mode, int32_t n);

// Appends mode to table. Returns true when the table is then full.
bool store_mode(ModeTable& table, const ModeRecord& mode);

// Searches the n sorted rates for local modes with bin_width_mbps,
// appending every reported mode to table. Writes header first (normal
// level) and "\n" at closing_level last; available holds at least n flags.
// Ends the run with status 255 when table fills up.
void collect_modes(std::span<const double> sorted, int32_t n,
                   double bin_width_mbps, std::span<int16_t> available,
                   ModeTable& table, const char* header, Level closing_level);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_MODE_TABLE_H_
