// Mode detection and the phases' mode collection over any sorted sample
// and any bin width, NaN, infinities, zero and negative values included.
//
// Input: 8 bytes of bin width (a raw double), then raw doubles, 8 bytes each.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "receiver/modes.h"
#include "receiver/output.h"
#include "receiver/mode_table.h"
#include "receiver/state.h"
#include "receiver/stats.h"

// More rates than either phase ever searches would only let the mode table
// fill up, which ends the run by design.
constexpr size_t MAX_RATES = 999;

static void require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "mode invariant broken: %s\n", what);
  abort();
}

static double read_double(const uint8_t* bytes) {
  double value = 0.0;
  memcpy(&value, bytes, sizeof value);
  return value;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  rcv::normal_output = false;
  rcv::verbose_output = false;
  rcv::log_file = nullptr;
  const double bin_width = read_double(data);
  size_t n = (size - 8) / 8;
  if (n > MAX_RATES) n = MAX_RATES;
  std::vector<double> rates(n);
  for (size_t i = 0; i < n; ++i) rates[i] = read_double(data + 8 + 8 * i);
  std::vector<double> sorted(n);
  rcv::sort_ascending(rates, sorted, static_cast<int64_t>(n));

  std::vector<int16_t> available(n, 1);
  rcv::ModeRecord record;
  size_t calls = 0;
  double found = 0.0;
  do {
    require(calls <= n, "detect_mode still finds rates after n + 1 calls");
    found = rcv::detect_mode(sorted, available, static_cast<int32_t>(n), record,
                             bin_width);
    ++calls;
    require(found == rcv::MODE_NONE_LEFT || found == rcv::MODE_NOT_SHOWN ||
                found == rcv::MODE_FOUND,
            "detect_mode result outside {-2, -1, 1}");
  } while (found != rcv::MODE_NONE_LEFT);
  for (const int16_t flag : available) {
    require(flag == 0, "a rate is left available after the last mode");
  }

  // The table is large; one for the whole process, emptied per input.
  static rcv::ModeTable table;
  table.count = 0;
  rcv::collect_modes(sorted, static_cast<int32_t>(n), bin_width, available,
                     table, "", rcv::Level::VERBOSE);
  require(table.count >= 0 && static_cast<size_t>(table.count) <= n,
          "more modes than rates");
  return 0;
}
