#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "plot/axis.h"
#include "plot/histogram.h"
#include "plot/range_text.h"
#include "plot/row_packing.h"

namespace plot {

namespace {

constexpr double WIDTH = 900.0;
constexpr double LEFT = 70.0;
constexpr double RIGHT = 30.0;
constexpr double HEADER = 80.0;
constexpr double TITLE_SPACE = 26.0;   // panel title above the mark strip
constexpr double MARK_ROW = 12.0;      // one row of the strip above the bars
constexpr double STRIP_PAD = 4.0;
constexpr double BARS_HEIGHT = 170.0;
constexpr double AXIS_SPACE = 44.0;    // tick labels and axis label below
constexpr double LEGEND_ROW = 22.0;

// Smallest drawn widths, so that a range of one printed rate still shows.
constexpr double MIN_ESTIMATE_PX = 4.0;
constexpr double MIN_MARK_PX = 6.0;
constexpr double MIN_MODE_PX = 2.0;
constexpr double BELL_GAP_PX = 6.0;

constexpr const char* BAR_COLOUR = "#3b6ea5";
constexpr const char* MODE_COLOUR = "#f6d08a";
constexpr const char* BELL_COLOUR = "#b36b00";
constexpr const char* MODE_MARK_COLOUR = "#e08e00";
constexpr const char* ESTIMATE_COLOUR = "#bfe5c6";
constexpr const char* ESTIMATE_MARK_COLOUR = "#1e7b34";
constexpr const char* ADR_COLOUR = "#c0392b";
constexpr const char* OUTLIER_COLOUR = "#555555";
constexpr const char* PARTIAL_COLOUR = "#a04000";

// A panel whose axis spans more bins than this gets a strip of its own
// around the estimate, where the modes near it can be told apart.
constexpr double ZOOM_AFTER_BINS = 40.0;
// The zoomed strip: bins shown on each side of the estimate, and how far
// from it the ADR may lie to be shown there too.
constexpr double ZOOM_MARGIN_BINS = 6.0;
constexpr double ZOOM_ADR_BINS = 20.0;
// Where a mode band and the estimate band meet: stripes of both colours,
// defined once in the document.
constexpr const char* OVERLAP_FILL = "url(#overlap)";

// One histogram panel and the marks drawn over it.
struct Panel {
  std::string_view id;
  std::string_view title;
  std::span<const double> all_rates;
  std::vector<double> shown_rates;  // those on the axis
  Outliers outliers;
  Histogram hist;
  bool auto_width = false;  // the log gave no usable bin width
  int ignored = -1;         // -1: the log keeps no such count
  std::vector<Mode> modes;     // those whose rates can be drawn
  std::vector<int> bell_rows;  // the strip row of each mode's bell, from 1
  int rows = 1;                // strip rows: the estimate's and the bells'
  bool zoom = false;           // the strip around the estimate
  double lo_mbps = 0.0;        // the panel's own rate axis
  double hi_mbps = 1.0;
};

// Maps rates to x and counts to y for one panel.
struct Scale {
  double lo_mbps = 0.0;
  double hi_mbps = 1.0;
  double strip_top = 0.0;  // y of the mark strip's top edge
  double bars_top = 0.0;   // y of the bar area's top edge
  double bottom = 0.0;     // y of the rate axis
  int max_count = 1;
  double y_max = 1.0;  // count at the top of the bar area
};

// Which kinds of mark a picture holds.
struct Drawn {
  bool bars = false;
  bool modes = false;
  bool overlap = false;
  bool adr = false;
  bool estimate = false;
  bool lower_bound = false;
  bool outliers = false;
};

}  // namespace

static double x_of(const Scale& s, double rate_mbps) {
  return LEFT + (rate_mbps - s.lo_mbps) / (s.hi_mbps - s.lo_mbps) *
                    (WIDTH - LEFT - RIGHT);
}

// x of a rate, held to the plot area for marks that reach beyond the axis.
static double clipped_x(const Scale& s, double rate_mbps) {
  return std::clamp(x_of(s, rate_mbps), LEFT, WIDTH - RIGHT);
}

static double y_of(const Scale& s, double count) {
  return s.bottom - count / s.y_max * (s.bottom - s.bars_top);
}

static double strip_height(int rows) { return MARK_ROW * rows + STRIP_PAD; }

static double panel_height(const Panel& p) {
  return TITLE_SPACE + strip_height(p.rows) + BARS_HEIGHT + AXIS_SPACE;
}

// Text from the log may hold anything; keep the document well-formed.
static void write_escaped(FILE* out, std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '&') {
      fputs("&amp;", out);
    } else if (c == '<') {
      fputs("&lt;", out);
    } else if (c == '>') {
      fputs("&gt;", out);
    } else if (c == '"') {
      fputs("&quot;", out);
    } else if (c < 0x20 || c >= 0x7f) {
      fputc('?', out);
    } else {
      fputc(ch, out);
    }
  }
}

static void widen(double& lo, double& hi, double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return;
  lo = std::min(lo, std::min(low, high));
  hi = std::max(hi, std::max(low, high));
}

static bool has_estimate(const RunData& run) {
  return run.ending != Ending::PARTIAL;
}

static bool has_adr_line(const RunData& run) {
  return run.has_adr && std::isfinite(run.adr_mbps);
}

// Each panel its own rate axis, so that a long tail in one phase does not
// squeeze the other: the body of the panel's rates, its modes, the ADR and
// the estimate. Bells may reach beyond it; they are cut at the edge.
static void rate_range(Panel& p, const RunData& run) {
  double lo = INFINITY;
  double hi = -INFINITY;
  if (has_estimate(run)) widen(lo, hi, run.final_low_mbps, run.final_high_mbps);
  if (has_adr_line(run)) widen(lo, hi, run.adr_mbps, run.adr_mbps);
  const double width = run.has_bin_width ? run.bin_width_mbps : 0.0;
  double body_lo = 0.0;
  double body_hi = 0.0;
  if (rate_body(p.all_rates, width, body_lo, body_hi)) {
    widen(lo, hi, body_lo, body_hi);
  }
  for (const Mode& m : p.modes) widen(lo, hi, m.low_mbps, m.high_mbps);
  if (!(lo <= hi)) {
    lo = 0.0;
    hi = 1.0;
  }
  p.lo_mbps = lo;
  p.hi_mbps = hi;
}

// Whether a panel's axis is wide enough in bins to need a strip around the
// estimate beside it.
static bool wants_zoom(const Panel& p, const RunData& run) {
  if (!has_estimate(run) || !run.has_bin_width) return false;
  const double bin = run.bin_width_mbps;
  if (!(bin > 0.0) || !std::isfinite(bin)) return false;
  return (p.hi_mbps - p.lo_mbps) / bin > ZOOM_AFTER_BINS;
}

// The strip around the estimate: the same rates and modes as the panel it
// zooms into, on an axis a few bins either side of the estimate (and of
// the ADR when it lies near).
static Panel zoom_panel(const Panel& wide, const RunData& run) {
  Panel z;
  z.id = "phase1-zoom";
  z.title = "Phase I around the estimate";
  z.all_rates = wide.all_rates;
  z.ignored = -1;
  z.zoom = true;
  const double bin = run.bin_width_mbps;
  double lo = run.final_low_mbps;
  double hi = run.final_high_mbps;
  if (has_adr_line(run) && std::fabs(run.adr_mbps - (lo + hi) / 2.0) <
                               ZOOM_ADR_BINS * bin) {
    widen(lo, hi, run.adr_mbps, run.adr_mbps);
  }
  z.lo_mbps = lo - ZOOM_MARGIN_BINS * bin;
  z.hi_mbps = hi + ZOOM_MARGIN_BINS * bin;
  // Modes off the strip are on the wide panel; here they would only crowd
  // its edges.
  for (const Mode& m : wide.modes) {
    if (m.high_mbps >= z.lo_mbps && m.low_mbps <= z.hi_mbps) {
      z.modes.push_back(m);
    }
  }
  return z;
}

// Widens the axis to whole bins and pads it a little on both sides. The
// zoomed strip keeps its stretch: its bars are cut at its ends instead.
static void finish_range(Panel& p) {
  if (p.zoom) return;
  double lo = p.lo_mbps;
  double hi = p.hi_mbps;
  if (!p.hist.counts.empty()) {
    double end = p.hist.first_low_mbps +
                 p.hist.bin_width_mbps * static_cast<double>(p.hist.counts.size());
    widen(lo, hi, p.hist.first_low_mbps, end);
  }
  double pad = (hi - lo) * 0.05;
  if (!(pad > 0.0)) pad = std::max(std::fabs(hi) * 0.05, 1.0);
  p.lo_mbps = lo - pad;
  p.hi_mbps = hi + pad;
}

static Scale scale_of(const Panel& p) {
  Scale s;
  s.lo_mbps = p.lo_mbps;
  s.hi_mbps = p.hi_mbps;
  return s;
}

static void write_axes(FILE* out, const Scale& s) {
  fprintf(out,
          "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
          "y2=\"%.1f\" stroke=\"black\"/>\n",
          LEFT, s.bottom, WIDTH - RIGHT, s.bottom);
  fprintf(out,
          "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
          "y2=\"%.1f\" stroke=\"black\"/>\n",
          LEFT, s.bars_top, LEFT, s.bottom);
  double step = nice_step((s.hi_mbps - s.lo_mbps) / 8.0);
  for (double t = std::ceil(s.lo_mbps / step) * step; t <= s.hi_mbps;
       t += step) {
    double x = x_of(s, t);
    double label = std::fabs(t) < step * 1e-6 ? 0.0 : t;
    fprintf(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
            "stroke=\"black\"/><text class=\"tick\" x=\"%.1f\" y=\"%.1f\" "
            "text-anchor=\"middle\">%g</text>\n",
            x, s.bottom, x, s.bottom + 5.0, x, s.bottom + 18.0, label);
  }
  double ystep = std::max(1.0, std::round(nice_step(s.max_count / 5.0)));
  for (double c = 0.0; c <= s.max_count; c += ystep) {
    double y = y_of(s, c);
    fprintf(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
            "stroke=\"black\"/><text class=\"tick\" x=\"%.1f\" y=\"%.1f\" "
            "text-anchor=\"end\">%.0f</text>\n",
            LEFT - 5.0, y, LEFT, y, LEFT - 8.0, y + 4.0, c);
  }
  fprintf(out,
          "<text class=\"xlabel\" x=\"%.1f\" y=\"%.1f\" "
          "text-anchor=\"middle\">Rate (Mbps)</text>\n",
          (LEFT + WIDTH - RIGHT) / 2.0, s.bottom + 34.0);
  double middle = (s.bars_top + s.bottom) / 2.0;
  fprintf(out,
          "<text class=\"ylabel\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
          "transform=\"rotate(-90 %.1f %.1f)\">Measurements</text>\n",
          LEFT - 45.0, middle, LEFT - 45.0, middle);
}

// The pixel stretch of a band, at least min_px wide around its middle.
static Stretch band_px(const Scale& s, double low, double high,
                       double min_px) {
  Stretch b{clipped_x(s, std::min(low, high)),
            clipped_x(s, std::max(low, high))};
  if (b.x2 - b.x1 < min_px) {
    double mid = (b.x1 + b.x2) / 2.0;
    b.x1 = mid - min_px / 2.0;
    b.x2 = mid + min_px / 2.0;
  }
  return b;
}

static void write_band(FILE* out, const Scale& s, const char* cls,
                       const char* fill, Stretch b, double low, double high) {
  fprintf(out,
          "<rect class=\"%s\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" "
          "height=\"%.1f\" fill=\"%s\" data-low=\"%.6g\" "
          "data-high=\"%.6g\"/>\n",
          cls, b.x1, s.bars_top, b.x2 - b.x1, s.bottom - s.bars_top, fill, low,
          high);
}

static Stretch estimate_px(const Scale& s, const RunData& run) {
  return band_px(s, run.final_low_mbps, run.final_high_mbps, MIN_ESTIMATE_PX);
}

static Stretch mode_px(const Scale& s, const Mode& m) {
  return band_px(s, m.low_mbps, m.high_mbps, MIN_MODE_PX);
}

// Where a mode's band and the estimate's band meet; false when they do not.
static bool overlap_px(const Scale& s, const Mode& m, const RunData& run,
                       Stretch& both) {
  if (!has_estimate(run)) return false;
  const Stretch est = estimate_px(s, run);
  const Stretch band = mode_px(s, m);
  both = {std::max(band.x1, est.x1), std::min(band.x2, est.x2)};
  return both.x2 > both.x1;
}

// The bands behind the bars: the estimate, each mode, and in stripes of
// both colours where a mode and the estimate meet. All are opaque, so no
// colour arises that the legend does not show.
static void write_bands(FILE* out, const Scale& s, const Panel& p,
                        const RunData& run) {
  if (has_estimate(run)) {
    write_band(out, s, "estimate", ESTIMATE_COLOUR, estimate_px(s, run),
               run.final_low_mbps, run.final_high_mbps);
  }
  for (const Mode& m : p.modes) {
    write_band(out, s, "mode", MODE_COLOUR, mode_px(s, m), m.low_mbps,
               m.high_mbps);
    Stretch both;
    if (overlap_px(s, m, run, both)) {
      write_band(out, s, "overlap", OVERLAP_FILL, both,
                 std::max(m.low_mbps, run.final_low_mbps),
                 std::min(m.high_mbps, run.final_high_mbps));
    }
  }
}

// Lines at the estimate's ends over the bars, one line when it is narrower
// than the band's least width, so the bars never hide it.
static void write_estimate_edges(FILE* out, const Scale& s,
                                 const RunData& run) {
  const double x1 = x_of(s, run.final_low_mbps);
  const double x2 = x_of(s, run.final_high_mbps);
  const bool one = std::fabs(x2 - x1) < MIN_ESTIMATE_PX;
  for (double x : {x1, x2}) {
    if (one) x = (x1 + x2) / 2.0;
    fprintf(out,
            "<line class=\"estimate-edge\" x1=\"%.2f\" y1=\"%.1f\" "
            "x2=\"%.2f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
            x, s.bars_top, x, s.bottom, ESTIMATE_MARK_COLOUR);
    if (one) break;
  }
}

static double row_y(const Scale& s, int row) {
  return s.strip_top + MARK_ROW * row + MARK_ROW / 2.0;
}

// The estimate in the strip's first row: a solid bar that keeps its least
// width however narrow the range.
static void write_estimate_mark(FILE* out, const Scale& s,
                                const RunData& run) {
  const Stretch b = band_px(s, run.final_low_mbps, run.final_high_mbps,
                            MIN_MARK_PX);
  fprintf(out,
          "<rect class=\"estimate-mark\" x=\"%.2f\" y=\"%.1f\" "
          "width=\"%.2f\" height=\"6\" fill=\"%s\" data-low=\"%.6g\" "
          "data-high=\"%.6g\"/>\n",
          b.x1, row_y(s, 0) - 3.0, b.x2 - b.x1, ESTIMATE_MARK_COLOUR,
          run.final_low_mbps, run.final_high_mbps);
  if (!estimate_is_lower_bound(run)) return;
  // A lower bound: the capacity lies at or above the range, so an arrow
  // runs from it to the high end of the axis.
  const double y = row_y(s, 0);
  const double end = WIDTH - RIGHT;
  const double from = std::min(b.x2 + 2.0, end - 8.0);
  fprintf(out,
          "<path class=\"lower-bound\" d=\"M %.2f %.1f H %.2f M %.2f %.1f "
          "L %.2f %.1f L %.2f %.1f\" fill=\"none\" stroke=\"%s\" "
          "stroke-width=\"1.5\" data-low=\"%.6g\"/>\n",
          from, y, end, end - 5.0, y - 3.5, end, y, end - 5.0, y + 3.5,
          ESTIMATE_MARK_COLOUR, run.final_low_mbps);
}

// Pixel stretch of a bell, cut at the plot's edges.
static Stretch bell_px(const Scale& s, const Mode& m) {
  return {clipped_x(s, std::min(m.bell_low_mbps, m.low_mbps)),
          clipped_x(s, std::max(m.bell_high_mbps, m.high_mbps))};
}

// Each bell as a bracket in a row of its own among those it overlaps, with
// its mode as a thick stretch on it. An end cut at the plot's edge is an
// arrowhead instead of a tick.
static void write_bells(FILE* out, const Scale& s, const Panel& p) {
  for (size_t i = 0; i < p.modes.size(); i++) {
    const Mode& m = p.modes[i];
    const double y = row_y(s, p.bell_rows[i]);
    const Stretch b = bell_px(s, m);
    const bool cut_low = x_of(s, m.bell_low_mbps) < LEFT;
    const bool cut_high = x_of(s, m.bell_high_mbps) > WIDTH - RIGHT;
    fprintf(out, "<path class=\"bell\" d=\"");
    if (cut_low) {
      fprintf(out, "M %.2f %.1f L %.2f %.1f L %.2f %.1f ", b.x1 + 4.0,
              y - 3.0, b.x1, y, b.x1 + 4.0, y + 3.0);
      fprintf(out, "M %.2f %.1f", b.x1, y);
    } else {
      fprintf(out, "M %.2f %.1f V %.1f", b.x1, y + 4.0, y);
    }
    fprintf(out, " H %.2f", b.x2);
    if (cut_high) {
      fprintf(out, " M %.2f %.1f L %.2f %.1f L %.2f %.1f", b.x2 - 4.0,
              y - 3.0, b.x2, y, b.x2 - 4.0, y + 3.0);
    } else {
      fprintf(out, " V %.1f", y + 4.0);
    }
    fprintf(out,
            "\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
            "data-low=\"%.6g\" data-high=\"%.6g\" data-count=\"%ld\" "
            "data-mode-count=\"%ld\" data-row=\"%d\"/>\n",
            BELL_COLOUR, m.bell_low_mbps, m.bell_high_mbps, m.bell_count,
            m.count, p.bell_rows[i]);
    const Stretch mode = band_px(s, m.low_mbps, m.high_mbps, 3.0);
    fprintf(out,
            "<line class=\"bell-mode\" x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" "
            "y2=\"%.1f\" stroke=\"%s\" stroke-width=\"4\"/>\n",
            mode.x1, y, mode.x2, y, MODE_MARK_COLOUR);
  }
}

static void write_bars(FILE* out, const Scale& s, const Histogram& h) {
  for (size_t i = 0; i < h.counts.size(); i++) {
    int c = h.counts[i];
    if (c == 0) continue;
    double low = h.first_low_mbps + h.bin_width_mbps * static_cast<double>(i);
    double high = low + h.bin_width_mbps;
    // A strip around the estimate cuts the bins at its ends.
    double x1 = clipped_x(s, low);
    double x2 = clipped_x(s, high);
    double y = y_of(s, c);
    fprintf(out,
            "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
            "height=\"%.2f\" fill=\"%s\" stroke=\"white\" "
            "stroke-width=\"0.5\" data-low=\"%.6g\" data-high=\"%.6g\" "
            "data-count=\"%d\"/>\n",
            x1, y, std::max(x2 - x1, 0.5), s.bottom - y, BAR_COLOUR, low, high,
            c);
  }
}

// The rates beyond the axis: a count and how far they reach, under the
// end of the axis they lie beyond, after an arrowhead that points their
// way; the row of the axis label has room there and no data lies beneath.
static void write_outlier_mark(FILE* out, const Scale& s, bool high,
                               int count, double reach_mbps) {
  const double y = s.bottom + 34.0;
  const double edge = high ? WIDTH - RIGHT : LEFT;
  const double dir = high ? -1.0 : 1.0;  // from the edge into the plot
  fprintf(out,
          "<g class=\"outliers\" data-side=\"%s\" data-count=\"%d\" "
          "data-reach=\"%.6g\"><path d=\"M %.1f %.1f L %.1f %.1f L %.1f "
          "%.1f Z\" fill=\"%s\"/><text x=\"%.1f\" y=\"%.1f\" fill=\"%s\" "
          "text-anchor=\"%s\">%d %s, %s %.6g</text></g>\n",
          high ? "high" : "low", count, reach_mbps, edge, y - 4.0,
          edge + dir * 8.0, y - 9.0, edge + dir * 8.0, y + 1.0, OUTLIER_COLOUR,
          edge + dir * 11.0, y, OUTLIER_COLOUR, high ? "end" : "start", count,
          high ? "above" : "below", high ? "up to" : "down to", reach_mbps);
}

static void write_outliers(FILE* out, const Scale& s, const Outliers& o) {
  if (o.below > 0) write_outlier_mark(out, s, false, o.below, o.lowest_mbps);
  if (o.above > 0) write_outlier_mark(out, s, true, o.above, o.highest_mbps);
}

static void write_panel(FILE* out, const Panel& p, const RunData& run,
                        double top) {
  Scale s = scale_of(p);
  s.strip_top = top + TITLE_SPACE;
  s.bars_top = s.strip_top + strip_height(p.rows);
  s.bottom = s.bars_top + BARS_HEIGHT;
  s.max_count = std::max(p.hist.max_count, 1);
  s.y_max = s.max_count * 1.05;
  fprintf(out, "<g class=\"panel\" id=\"");
  write_escaped(out, p.id);
  fprintf(out,
          "\" data-lo=\"%.6g\" data-hi=\"%.6g\">\n<text class=\"panel-title\" "
          "x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">",
          p.lo_mbps, p.hi_mbps, LEFT, top + 18.0);
  write_escaped(out, p.title);
  if (p.zoom) {
    fprintf(out, ": %zu of the rates", p.shown_rates.size());
  } else {
    fprintf(out, ": %zu rates", p.all_rates.size());
  }
  if (p.ignored >= 0) fprintf(out, " (%d ignored)", p.ignored);
  if (!p.hist.counts.empty()) {
    fprintf(out, ", bin width %.6g Mbps", p.hist.bin_width_mbps);
    if (p.hist.widen_factor > 1) {
      fprintf(out, " (%d capacity resolutions)", p.hist.widen_factor);
    } else if (p.auto_width) {
      fprintf(out, " (chosen by the plot)");
    }
  }
  fprintf(out, "</text>\n");
  write_bands(out, s, p, run);
  write_bars(out, s, p.hist);
  if (has_estimate(run)) write_estimate_edges(out, s, run);
  if (has_adr_line(run) && run.adr_mbps >= p.lo_mbps &&
      run.adr_mbps <= p.hi_mbps) {
    double x = x_of(s, run.adr_mbps);
    fprintf(out,
            "<line class=\"adr\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
            "y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\" "
            "stroke-dasharray=\"6 3\" data-rate=\"%.6g\"%s/>\n",
            x, s.bars_top, x, s.bottom, ADR_COLOUR, run.adr_mbps,
            has_estimate(run) ? "" : " data-partial=\"1\"");
  }
  if (has_estimate(run)) write_estimate_mark(out, s, run);
  write_bells(out, s, p);
  write_outliers(out, s, p.outliers);
  write_axes(out, s);
  fprintf(out, "</g>\n");
}

// What the panels draw, found from the same decisions that draw them, so
// that the legend names all of it and nothing else.
static Drawn what_is_drawn(std::span<const Panel> panels,
                           const RunData& run) {
  Drawn d;
  d.adr = has_adr_line(run);
  d.estimate = has_estimate(run);
  d.lower_bound = d.estimate && estimate_is_lower_bound(run);
  for (const Panel& p : panels) {
    const Scale s = scale_of(p);
    d.bars = d.bars || p.hist.max_count > 0;
    d.modes = d.modes || !p.modes.empty();
    d.outliers = d.outliers || p.outliers.below > 0 || p.outliers.above > 0;
    for (const Mode& m : p.modes) {
      Stretch both;
      d.overlap = d.overlap || overlap_px(s, m, run, both);
    }
  }
  return d;
}

enum class Swatch {
  BARS,
  MODE,
  BELL,
  ADR,
  ESTIMATE,
  LOWER_BOUND,
  OVERLAP,
  OUTLIERS
};

struct LegendItem {
  Swatch swatch;
  const char* label;
};

static std::vector<LegendItem> legend_items(const Drawn& d) {
  std::vector<LegendItem> items;
  if (d.bars) items.push_back({Swatch::BARS, "measurements"});
  if (d.modes) {
    items.push_back({Swatch::MODE, "mode"});
    items.push_back({Swatch::BELL, "modal bell, thick over its mode"});
  }
  if (d.adr) {
    items.push_back({Swatch::ADR, d.estimate ? "ADR" : "ADR so far"});
  }
  if (d.estimate) items.push_back({Swatch::ESTIMATE, "final estimate"});
  if (d.lower_bound) {
    items.push_back({Swatch::LOWER_BOUND, "lower bound: capacity at or above"});
  }
  if (d.overlap) items.push_back({Swatch::OVERLAP, "mode and estimate overlap"});
  if (d.outliers) items.push_back({Swatch::OUTLIERS, "rates beyond the axis"});
  return items;
}

static void write_box(FILE* out, const char* fill) {
  fprintf(out, "<rect width=\"14\" height=\"10\" fill=\"%s\"/>", fill);
}

// Draws a swatch in a box 14 wide and 10 high, as the panels draw the mark.
static void write_swatch(FILE* out, Swatch swatch) {
  switch (swatch) {
    case Swatch::BARS:
      write_box(out, BAR_COLOUR);
      break;
    case Swatch::MODE:
      write_box(out, MODE_COLOUR);
      break;
    case Swatch::BELL:
      fprintf(out,
              "<path d=\"M 0 9 V 5 H 14 V 9\" fill=\"none\" stroke=\"%s\" "
              "stroke-width=\"1.5\"/><line x1=\"4\" y1=\"5\" x2=\"10\" "
              "y2=\"5\" stroke=\"%s\" stroke-width=\"4\"/>",
              BELL_COLOUR, MODE_MARK_COLOUR);
      break;
    case Swatch::ADR:
      fprintf(out,
              "<line x1=\"7\" y1=\"0\" x2=\"7\" y2=\"10\" stroke=\"%s\" "
              "stroke-width=\"2\" stroke-dasharray=\"3 2\"/>",
              ADR_COLOUR);
      break;
    case Swatch::ESTIMATE:
      write_box(out, ESTIMATE_COLOUR);
      fprintf(out, "<rect width=\"14\" height=\"3\" fill=\"%s\"/>",
              ESTIMATE_MARK_COLOUR);
      break;
    case Swatch::LOWER_BOUND:
      fprintf(out,
              "<path d=\"M 0 5 H 14 M 9 1.5 L 14 5 L 9 8.5\" fill=\"none\" "
              "stroke=\"%s\" stroke-width=\"1.5\"/>",
              ESTIMATE_MARK_COLOUR);
      break;
    case Swatch::OVERLAP:
      write_box(out, OVERLAP_FILL);
      break;
    case Swatch::OUTLIERS:
      fprintf(out, "<path d=\"M 12 5 L 4 0 L 4 10 Z\" fill=\"%s\"/>",
              OUTLIER_COLOUR);
      break;
  }
}

// Lays the entries out side by side, wrapping onto further rows, and
// writes them when out is given. Returns the number of rows.
static int write_legend(FILE* out, const std::vector<LegendItem>& items,
                        double top) {
  double x = LEFT;
  int row = 0;
  if (out != nullptr) fprintf(out, "<g class=\"legend\">\n");
  for (const LegendItem& item : items) {
    // About 6.5 units a character at the document's font size.
    const double width =
        20.0 + 6.5 * static_cast<double>(std::string_view(item.label).size()) +
        24.0;
    if (x > LEFT && x + width > WIDTH - RIGHT) {
      x = LEFT;
      row++;
    }
    if (out != nullptr) {
      fprintf(out,
              "<g class=\"legend-item\" data-item=\"%s\" "
              "transform=\"translate(%.1f %.1f)\">",
              item.label, x, top + 12.0 + LEGEND_ROW * row);
      write_swatch(out, item.swatch);
      fprintf(out, "<text x=\"20\" y=\"10\">%s</text></g>\n", item.label);
    }
    x += width;
  }
  if (out != nullptr) fprintf(out, "</g>\n");
  return row + 1;
}

// Fills the panels that this ending is judged on; returns their count.
static size_t choose_panels(const RunData& run, std::span<Panel, 3> panels) {
  size_t n = 0;
  auto add = [&](std::string_view id, std::string_view title,
                 std::span<const double> rates, int ignored,
                 std::span<const Mode> modes) {
    Panel& p = panels[n++];
    p.id = id;
    p.title = title;
    p.all_rates = rates;
    p.ignored = ignored;
    // A mode read with a rate that is not finite has no place to be drawn.
    for (const Mode& m : modes) {
      if (std::isfinite(m.low_mbps) && std::isfinite(m.high_mbps) &&
          std::isfinite(m.bell_low_mbps) && std::isfinite(m.bell_high_mbps)) {
        p.modes.push_back(m);
      }
    }
  };
  const bool partial = run.ending == Ending::PARTIAL;
  // An interrupted run shows the stages it reached: its preliminary rates
  // when it got no further.
  const bool phases = !run.phase_one_rates.empty() ||
                      !run.phase_two_rates.empty() ||
                      !run.phase_one_modes.empty();
  if (run.ending == Ending::QUICK || (partial && !phases)) {
    add("preliminary", "Preliminary measurements", run.preliminary_rates, -1,
        {});
  } else if (run.ending == Ending::COALESCENCE) {
    add("coalescence", "Interrupt coalescence test estimates",
        run.coalescence_rates, -1, {});
  } else {
    add("phase1", "Phase I: possible capacity modes", run.phase_one_rates,
        run.phase_one_ignored, run.phase_one_modes);
    if (!partial || !run.phase_two_rates.empty()) {
      add("phase2", "Phase II: asymptotic dispersion rate",
          run.phase_two_rates, run.phase_two_ignored, run.phase_two_modes);
    }
  }
  return n;
}

// Splits each panel's rates at the axis and counts those on it into bins:
// the run's capacity resolution, except for the coalescence test, whose
// estimates come with none.
static void bin_panels(std::span<Panel> panels, const RunData& run) {
  for (Panel& p : panels) {
    p.outliers = count_outliers(p.all_rates, p.lo_mbps, p.hi_mbps);
    for (double r : p.all_rates) {
      if (r >= p.lo_mbps && r <= p.hi_mbps) p.shown_rates.push_back(r);
    }
    bool log_width = run.ending != Ending::COALESCENCE && run.has_bin_width;
    bool built =
        log_width && build_histogram(p.shown_rates, run.bin_width_mbps, p.hist);
    if (!built && !p.shown_rates.empty()) {
      p.auto_width = true;
      build_histogram(p.shown_rates, auto_bin_width(p.shown_rates), p.hist);
    }
  }
}

// Gives each bell a strip row of its own among those it overlaps.
static void place_bells(std::span<Panel> panels) {
  for (Panel& p : panels) {
    const Scale s = scale_of(p);
    std::vector<Stretch> bells;
    for (const Mode& m : p.modes) bells.push_back(bell_px(s, m));
    p.bell_rows = pack_rows(bells, BELL_GAP_PX);
    p.rows = 1;
    for (int& row : p.bell_rows) {
      row += 1;  // row 0 is the estimate's
      p.rows = std::max(p.rows, row + 1);
    }
  }
}

static void write_estimate_text(FILE* out, const RunData& run) {
  fprintf(out,
          "<text class=\"estimate-text\" x=\"%.1f\" y=\"46\" "
          "data-low=\"%.6g\" data-high=\"%.6g\" data-lower-bound=\"%d\" "
          "data-ending=\"",
          LEFT, run.final_low_mbps, run.final_high_mbps,
          estimate_is_lower_bound(run) ? 1 : 0);
  write_escaped(out, ending_name(run.ending));
  const std::string range =
      range_text(run.final_low_mbps, run.final_high_mbps,
                 run.has_bin_width ? run.bin_width_mbps : 0.0);
  fprintf(out, "\">Final capacity estimate: ");
  write_escaped(out, range);
  fprintf(out, " (");
  write_escaped(out, ending_name(run.ending));
  if (run.ending == Ending::QUICK && estimate_is_lower_bound(run)) {
    fprintf(out, ", lower bound: noise at or above the quick threshold");
  }
  fprintf(out, ")</text>\n");
}

// An interrupted run says so where the estimate would stand, so that no
// reader takes the figures below for one.
static void write_partial_text(FILE* out, const RunData& run) {
  fprintf(out,
          "<text class=\"partial-text\" x=\"%.1f\" y=\"46\" fill=\"%s\" "
          "data-stage=\"",
          LEFT, PARTIAL_COLOUR);
  write_escaped(out, run.partial_stage);
  fprintf(out, "\">Partial run: interrupted in ");
  write_escaped(out, run.partial_stage);
  if (run.partial_rates >= 0 && run.partial_planned > 0) {
    fprintf(out, " (%d of %d trains)", run.partial_rates,
            run.partial_planned);
  }
  fprintf(out, ", no estimate</text>\n");
}

bool write_svg(FILE* out, const RunData& run, int run_number) {
  Panel storage[3];
  size_t n = choose_panels(run, std::span<Panel, 3>(storage));
  for (size_t i = 0; i < n; i++) rate_range(storage[i], run);
  if (n >= 1 && storage[0].id == "phase1" && wants_zoom(storage[0], run)) {
    // The strip goes right under the panel it zooms into.
    for (size_t i = n; i > 1; i--) storage[i] = std::move(storage[i - 1]);
    storage[1] = zoom_panel(storage[0], run);
    n++;
  }
  std::span<Panel> panels(storage, n);
  bin_panels(panels, run);
  for (Panel& p : panels) finish_range(p);
  place_bells(panels);

  const std::vector<LegendItem> items = legend_items(what_is_drawn(panels, run));
  double panels_height = 0.0;
  for (const Panel& p : panels) panels_height += panel_height(p);
  double height = HEADER + panels_height +
                  LEGEND_ROW * write_legend(nullptr, items, 0.0) + 20.0;

  fprintf(out,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
          "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
          "font-family=\"sans-serif\" font-size=\"12\">\n",
          WIDTH, height, WIDTH, height);
  fprintf(out, "<title>");
  write_escaped(out, run.banner);
  fprintf(out,
          "</title>\n<defs><pattern id=\"overlap\" width=\"8\" height=\"8\" "
          "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
          "<rect width=\"8\" height=\"8\" fill=\"%s\"/><rect width=\"4\" "
          "height=\"8\" fill=\"%s\"/></pattern></defs>\n",
          ESTIMATE_COLOUR, MODE_COLOUR);
  fprintf(out, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n",
          WIDTH, height);
  fprintf(out, "<text class=\"title\" x=\"%.1f\" y=\"24\" font-size=\"14\" "
               "font-weight=\"bold\">Run %d: ",
          LEFT, run_number);
  write_escaped(out, run.banner);
  fprintf(out, "</text>\n");
  if (has_estimate(run)) {
    write_estimate_text(out, run);
  } else {
    write_partial_text(out, run);
  }
  fprintf(out, "<text class=\"summary\" x=\"%.1f\" y=\"66\">", LEFT);
  if (run.has_bin_width) {
    fprintf(out, "Capacity resolution %.6g Mbps", run.bin_width_mbps);
  }
  if (run.has_adr) {
    fprintf(out, "%sADR%s %.6g Mbps", run.has_bin_width ? ", " : "",
            has_estimate(run) ? "" : " so far", run.adr_mbps);
    if (!has_estimate(run) && run.partial_adr_trains > 0) {
      fprintf(out, " from %d trains", run.partial_adr_trains);
    }
  }
  fprintf(out, "</text>\n");

  double top = HEADER;
  for (const Panel& p : panels) {
    write_panel(out, p, run, top);
    top += panel_height(p);
  }
  write_legend(out, items, top);
  fprintf(out, "</svg>\n");
  fflush(out);
  return ferror(out) == 0;
}

}  // namespace plot
