#include "receiver/modes.h"

#include <algorithm>
#include <cinttypes>

#include "receiver/output.h"
#include "receiver/stats.h"

namespace rcv {

// Below this many rates in its central window a mode is taken but not shown.
constexpr int64_t MIN_MODE_COUNT = 16;
// A growth step is accepted while its count stays below the previous count
// plus this share of it.
constexpr double GROWTH_MARGIN = 0.1;

// A window found during the growth: its anchor, its far end and its count.
struct Window {
  int32_t anchor = 0;
  int32_t end = 0;
  int64_t count = 0;
};

// The window always holds its own anchor, so a NaN rate or a NaN or negative
// bin width yields a window of one rather than none.
static int32_t down_window_low(std::span<const double> r, int32_t t, double w) {
  const double bound = r[t] - w;
  int32_t k = t;
  while (k > 0 && r[k - 1] >= bound) --k;
  return k;
}

static int32_t up_window_high(std::span<const double> r, int32_t l, int32_t n,
                              double w) {
  const double bound = r[l] + w;
  int32_t k = l;
  while (k < n - 1 && r[k + 1] <= bound) ++k;
  return k;
}

// The densest run of available rates that fits into one bin width; the
// lowest start wins a tie.
static Window central_window(std::span<const double> r,
                             std::span<const int16_t> available, int32_t n,
                             double w) {
  Window best;
  for (int32_t j = 0; j < n; ++j) {
    if (available[j] == 0) continue;
    const double bound = r[j] + w;
    int32_t k = j + 1;
    while (k < n && available[k] != 0 && r[k] <= bound) ++k;
    if (k - j > best.count) best = {j, k - 1, k - j};
  }
  return best;
}

// Fullest down-window anchored in [lowest, highest]; on a tie the lower
// anchor, the one farther from the mode, wins.
static Window fullest_down_window(std::span<const double> r, int32_t highest,
                                  int32_t lowest, double w) {
  Window best;
  for (int32_t t = highest; t >= lowest; --t) {
    const int32_t low = down_window_low(r, t, w);
    if (t - low + 1 >= best.count) best = {t, low, t - low + 1};
  }
  return best;
}

// Fullest up-window anchored in [lowest, highest]; on a tie the higher
// anchor wins.
static Window fullest_up_window(std::span<const double> r, int32_t n,
                                int32_t lowest, int32_t highest, double w) {
  Window best;
  for (int32_t l = lowest; l <= highest; ++l) {
    const int32_t high = up_window_high(r, l, n, w);
    if (high - l + 1 >= best.count) best = {l, high, high - l + 1};
  }
  return best;
}

double detect_mode(std::span<const double> rates, std::span<int16_t> available,
                   int32_t n, ModeRecord& record, double bin_width_mbps) {
  // Never look past what the caller handed over.
  n = static_cast<int32_t>(std::min<int64_t>(
      n, static_cast<int64_t>(std::min(rates.size(), available.size()))));
  if (n < 1) return MODE_NONE_LEFT;
  // Any non-zero flag counts, whatever its sign: a plain sum could cancel
  // out or overflow and end the search with rates still available.
  if (std::none_of(available.begin(), available.begin() + n,
                   [](int16_t flag) { return flag != 0; })) {
    return MODE_NONE_LEFT;
  }
  const std::span<const double> r = rates.first(n);
  const double w = bin_width_mbps;

  const Window centre = central_window(r, available, n, w);
  const int32_t lo = centre.anchor;
  const int32_t hi = centre.end;
  record.mode_count = centre.count;
  record.bell_count = centre.count;
  record.bell_low = r[lo];
  record.bell_high = r[hi];

  // The flags no longer matter: the bell may reach into rates that earlier
  // bells took. Each accepted step moves the anchor at least one index
  // outward, so both loops end; the bell's ends only ever move outward, even
  // on unsorted input or rounding at a window's bound.
  int32_t bell_lo = lo;
  int32_t anchor = hi;
  double prev = static_cast<double>(centre.count);
  double margin = GROWTH_MARGIN * prev;
  while (bell_lo > 0) {
    const Window step = fullest_down_window(r, anchor - 1, bell_lo - 1, w);
    if (!(prev + margin > static_cast<double>(step.count))) break;
    bell_lo = std::min(bell_lo, step.end);
    anchor = step.anchor;
    prev = static_cast<double>(step.count);
    margin = GROWTH_MARGIN * prev;
    // A lone rate at index 0 is left for a later call.
    if (bell_lo <= 1) break;
  }

  // The margin carries over from the left growth on purpose: the first step
  // to the right is judged against the last step to the left.
  int32_t bell_hi = hi;
  anchor = lo;
  prev = static_cast<double>(centre.count);
  while (bell_hi < n - 1) {
    const Window step = fullest_up_window(r, n, anchor + 1, bell_hi + 1, w);
    if (!(margin + prev > static_cast<double>(step.count))) break;
    bell_hi = std::max(bell_hi, step.end);
    anchor = step.anchor;
    prev = static_cast<double>(step.count);
    margin = GROWTH_MARGIN * prev;
    if (bell_hi >= n - 2) break;
  }
  record.bell_count = bell_hi - bell_lo + 1;
  record.bell_low = r[bell_lo];
  record.bell_high = r[bell_hi];

  std::fill(available.begin() + bell_lo, available.begin() + bell_hi + 1,
            int16_t{0});
  if (record.mode_count < MIN_MODE_COUNT) return MODE_NOT_SHOWN;

  say(Level::NORMAL, "\t* Mode:");
  say_rate(Level::NORMAL, r[lo]);
  say(Level::NORMAL, "to");
  say_rate(Level::NORMAL, r[hi]);
  say(Level::NORMAL,
      " - %" PRId64 " measurements\n\t  Modal bell: %" PRId64
      " measurements - low :",
      record.mode_count, record.bell_count);
  say_rate(Level::NORMAL, record.bell_low);
  say(Level::NORMAL, "- high :");
  say_rate(Level::NORMAL, record.bell_high);
  say(Level::NORMAL, "\n");

  record.bell_kurtosis =
      sample_kurtosis(r.subspan(bell_lo, record.bell_count),
                      static_cast<int32_t>(record.bell_count));
  if (record.bell_kurtosis == KURTOSIS_NONE) {
    say(Level::NORMAL, "\nWarning!!! bell_kurtosis == -99999\n");
    return MODE_NOT_SHOWN;
  }
  record.mode_low = r[lo];
  record.mode_high = r[hi];
  return MODE_FOUND;
}

}  // namespace rcv
