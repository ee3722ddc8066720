// The local-modes search both phases share.
#include "receiver/mode_table.h"

#include <algorithm>
#include <cstdio>

#include "receiver/output.h"
#include "receiver/session_end.h"

namespace rcv {

double figure_of_merit(const ModeRecord& mode, int32_t n) {
  return static_cast<double>(mode.mode_count) / static_cast<double>(n) *
         mode.bell_kurtosis;
}

bool store_mode(ModeTable& table, const ModeRecord& mode) {
  if (table.count < MAX_NO_MODES) table.modes[table.count++] = mode;
  return table.count >= MAX_NO_MODES;
}

void collect_modes(std::span<const double> sorted, int32_t n,
                   double bin_width_mbps, std::span<int16_t> available,
                   ModeTable& table, const char* header, Level closing_level) {
  say(Level::NORMAL, "%s", header);
  // Never search past the rates or flags the caller really has.
  n = std::min({n, static_cast<int32_t>(sorted.size()),
                static_cast<int32_t>(available.size())});
  for (int32_t i = 0; i < n; ++i) available[i] = 1;
  ModeRecord record;
  double found = detect_mode(sorted, available, n, record, bin_width_mbps);
  while (found != MODE_NONE_LEFT) {
    if (found != MODE_NOT_SHOWN && store_mode(table, record)) {
      // Straight to stderr: the line buffer may hold a half-written line.
      fputs("Increase MAX_NO_MODES constant\n\n", stderr);
      terminate_session(-1);
    }
    found = detect_mode(sorted, available, n, record, bin_width_mbps);
  }
  say(closing_level, "\n");
}

}  // namespace rcv
