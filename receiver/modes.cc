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

// Where one mode and its bell lie among the sorted rates: index ranges,
// both ends included; the bell always holds the central window.
struct ModeSpan {
  Window centre;        // anchor: lowest index, end: highest index
  int32_t bell_lo = 0;
  int32_t bell_hi = 0;
};

// The flags no longer matter once the central window is found: the bell
// may reach into rates that earlier bells took. Each accepted step moves
// the anchor at least one index outward, so both loops end; the bell's ends
// only ever move outward, even on unsorted input or rounding at a window's
// bound. Returns the margin of the last accepted step, which the growth to
// the right starts from.
static double grow_left(std::span<const double> r, double w, ModeSpan& span) {
  int32_t anchor = span.centre.end;
  double prev = static_cast<double>(span.centre.count);
  double margin = GROWTH_MARGIN * prev;
  while (span.bell_lo > 0) {
    const Window step = fullest_down_window(r, anchor - 1, span.bell_lo - 1, w);
    if (!(prev + margin > static_cast<double>(step.count))) break;
    span.bell_lo = std::min(span.bell_lo, step.end);
    anchor = step.anchor;
    prev = static_cast<double>(step.count);
    margin = GROWTH_MARGIN * prev;
    // A lone rate at index 0 is left for a later call.
    if (span.bell_lo <= 1) break;
  }
  return margin;
}

// The margin carries over from the left growth on purpose: the first step
// to the right is judged against the last step to the left.
static void grow_right(std::span<const double> r, int32_t n, double w,
                       double margin, ModeSpan& span) {
  int32_t anchor = span.centre.anchor;
  double prev = static_cast<double>(span.centre.count);
  while (span.bell_hi < n - 1) {
    const Window step =
        fullest_up_window(r, n, anchor + 1, span.bell_hi + 1, w);
    if (!(margin + prev > static_cast<double>(step.count))) break;
    span.bell_hi = std::max(span.bell_hi, step.end);
    anchor = step.anchor;
    prev = static_cast<double>(step.count);
    margin = GROWTH_MARGIN * prev;
    if (span.bell_hi >= n - 2) break;
  }
}

// The search alone: the densest window of available rates and the bell
// grown around it. Reads the flags, changes nothing, prints nothing. n is
// at least 1 and no larger than either span.
static ModeSpan locate_mode(std::span<const double> r,
                            std::span<const int16_t> available, int32_t n,
                            double w) {
  ModeSpan span;
  span.centre = central_window(r, available, n, w);
  span.bell_lo = span.centre.anchor;
  span.bell_hi = span.centre.end;
  const double margin = grow_left(r, w, span);
  grow_right(r, n, w, margin, span);
  return span;
}

// The mode lines, piece by piece as the log has always carried them.
static void print_mode(const ModeRecord& record, double low, double high) {
  say(Level::NORMAL, "\t* Mode:");
  say_rate(Level::NORMAL, low);
  say(Level::NORMAL, "to");
  say_rate(Level::NORMAL, high);
  say(Level::NORMAL,
      " - %" PRId64 " measurements\n\t  Modal bell: %" PRId64
      " measurements - low :",
      record.mode_count, record.bell_count);
  say_rate(Level::NORMAL, record.bell_low);
  say(Level::NORMAL, "- high :");
  say_rate(Level::NORMAL, record.bell_high);
  say(Level::NORMAL, "\n");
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
  const ModeSpan span = locate_mode(r, available, n, bin_width_mbps);
  const double low = r[span.centre.anchor];
  const double high = r[span.centre.end];
  record.mode_count = span.centre.count;
  record.bell_count = span.bell_hi - span.bell_lo + 1;
  record.bell_low = r[span.bell_lo];
  record.bell_high = r[span.bell_hi];

  std::fill(available.begin() + span.bell_lo,
            available.begin() + span.bell_hi + 1, int16_t{0});
  if (record.mode_count < MIN_MODE_COUNT) return MODE_NOT_SHOWN;

  print_mode(record, low, high);
  record.bell_kurtosis =
      sample_kurtosis(r.subspan(span.bell_lo, record.bell_count),
                      static_cast<int32_t>(record.bell_count));
  if (record.bell_kurtosis == KURTOSIS_NONE) {
    say(Level::NORMAL, "\nWarning!!! bell_kurtosis == -99999\n");
    return MODE_NOT_SHOWN;
  }
  record.mode_low = low;
  record.mode_high = high;
  return MODE_FOUND;
}

}  // namespace rcv
