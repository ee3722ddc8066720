#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "plot/histogram.h"

namespace plot {

namespace {

constexpr double WIDTH = 900.0;
constexpr double LEFT = 70.0;
constexpr double RIGHT = 30.0;
constexpr double HEADER = 80.0;
constexpr double PANEL_HEIGHT = 270.0;
constexpr double PLOT_TOP = 30.0;      // panel title above the plot area
constexpr double PLOT_HEIGHT = 190.0;  // axis labels below it
constexpr double LEGEND = 40.0;

// One histogram panel and the marks drawn over it.
struct Panel {
  std::string_view id;
  std::string_view title;
  Histogram hist;
  bool auto_width = false;  // the log gave no usable bin width
  size_t rates = 0;
  int ignored = -1;         // -1: the log keeps no such count
  std::span<const Mode> modes;
};

// Maps rates to x and counts to y for one panel.
struct Scale {
  double lo_mbps = 0.0;
  double hi_mbps = 1.0;
  double top = 0.0;  // y of the plot area's top edge
  int max_count = 1;
  double y_max = 1.0;  // count at the top edge, above the highest bar
};

}  // namespace

static double x_of(const Scale& s, double rate_mbps) {
  return LEFT + (rate_mbps - s.lo_mbps) / (s.hi_mbps - s.lo_mbps) *
                    (WIDTH - LEFT - RIGHT);
}

static double y_of(const Scale& s, double count) {
  return s.top + PLOT_HEIGHT - count / s.y_max * PLOT_HEIGHT;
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

// One rate axis for all panels, so marks line up from panel to panel.
static void rate_range(std::span<const Panel> panels, const RunData& run,
                       double& lo, double& hi) {
  lo = run.final_low_mbps;
  hi = run.final_high_mbps;
  if (run.has_adr) widen(lo, hi, run.adr_mbps, run.adr_mbps);
  for (const Panel& p : panels) {
    if (!p.hist.counts.empty()) {
      double end = p.hist.first_low_mbps +
                   p.hist.bin_width_mbps * static_cast<double>(p.hist.counts.size());
      widen(lo, hi, p.hist.first_low_mbps, end);
    }
    for (const Mode& m : p.modes) {
      widen(lo, hi, m.bell_low_mbps, m.bell_high_mbps);
      widen(lo, hi, m.low_mbps, m.high_mbps);
    }
  }
  double pad = (hi - lo) * 0.05;
  if (!(pad > 0.0)) pad = std::max(std::fabs(hi) * 0.05, 1.0);
  lo -= pad;
  hi += pad;
}

static void write_axes(FILE* out, const Scale& s) {
  double bottom = s.top + PLOT_HEIGHT;
  fprintf(out,
          "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
          "y2=\"%.1f\" stroke=\"black\"/>\n",
          LEFT, bottom, WIDTH - RIGHT, bottom);
  fprintf(out,
          "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
          "y2=\"%.1f\" stroke=\"black\"/>\n",
          LEFT, s.top, LEFT, bottom);
  double step = nice_step((s.hi_mbps - s.lo_mbps) / 8.0);
  for (double t = std::ceil(s.lo_mbps / step) * step; t <= s.hi_mbps;
       t += step) {
    double x = x_of(s, t);
    double label = std::fabs(t) < step * 1e-6 ? 0.0 : t;
    fprintf(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
            "stroke=\"black\"/><text class=\"tick\" x=\"%.1f\" y=\"%.1f\" "
            "text-anchor=\"middle\">%g</text>\n",
            x, bottom, x, bottom + 5.0, x, bottom + 18.0, label);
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
          (LEFT + WIDTH - RIGHT) / 2.0, bottom + 36.0);
  fprintf(out,
          "<text class=\"ylabel\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
          "transform=\"rotate(-90 %.1f %.1f)\">Measurements</text>\n",
          LEFT - 45.0, s.top + PLOT_HEIGHT / 2.0, LEFT - 45.0,
          s.top + PLOT_HEIGHT / 2.0);
}

static void write_band(FILE* out, const Scale& s, std::string_view cls,
                       const char* fill, double low, double high) {
  double x1 = x_of(s, std::min(low, high));
  double x2 = x_of(s, std::max(low, high));
  // A range of one printed rate still shows as a thin band.
  double w = std::max(x2 - x1, 2.0);
  fprintf(out, "<rect class=\"");
  write_escaped(out, cls);
  fprintf(out,
          "\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
          "fill=\"%s\" fill-opacity=\"0.35\" data-low=\"%.6g\" "
          "data-high=\"%.6g\"/>\n",
          x1, s.top, w, PLOT_HEIGHT, fill, low, high);
}

static void write_modes(FILE* out, const Scale& s,
                        std::span<const Mode> modes) {
  for (const Mode& m : modes) {
    write_band(out, s, "mode", "#f4a300", m.low_mbps, m.high_mbps);
    double y = s.top + 8.0;
    double x1 = x_of(s, m.bell_low_mbps);
    double x2 = x_of(s, m.bell_high_mbps);
    fprintf(out,
            "<path class=\"bell\" d=\"M %.1f %.1f V %.1f H %.1f V %.1f\" "
            "fill=\"none\" stroke=\"#b36b00\" stroke-width=\"2\" "
            "data-low=\"%.6g\" data-high=\"%.6g\" data-count=\"%ld\" "
            "data-mode-count=\"%ld\"/>\n",
            x1, y + 6.0, y, x2, y + 6.0, m.bell_low_mbps, m.bell_high_mbps,
            m.bell_count, m.count);
  }
}

static void write_bars(FILE* out, const Scale& s, const Histogram& h) {
  for (size_t i = 0; i < h.counts.size(); i++) {
    int c = h.counts[i];
    if (c == 0) continue;
    double low = h.first_low_mbps + h.bin_width_mbps * static_cast<double>(i);
    double high = low + h.bin_width_mbps;
    double x1 = x_of(s, low);
    double x2 = x_of(s, high);
    double y = y_of(s, c);
    fprintf(out,
            "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
            "height=\"%.2f\" fill=\"#3b6ea5\" stroke=\"white\" "
            "stroke-width=\"0.5\" data-low=\"%.6g\" data-high=\"%.6g\" "
            "data-count=\"%d\"/>\n",
            x1, y, std::max(x2 - x1, 0.5), s.top + PLOT_HEIGHT - y, low, high,
            c);
  }
}

static void write_panel(FILE* out, const Panel& p, const RunData& run,
                        double lo, double hi, double top) {
  Scale s;
  s.lo_mbps = lo;
  s.hi_mbps = hi;
  s.top = top + PLOT_TOP;
  s.max_count = std::max(p.hist.max_count, 1);
  // Headroom keeps the bell brackets clear of the highest bar.
  s.y_max = s.max_count * 1.2;
  fprintf(out, "<g class=\"panel\" id=\"");
  write_escaped(out, p.id);
  fprintf(out, "\">\n<text class=\"panel-title\" x=\"%.1f\" y=\"%.1f\" "
               "font-weight=\"bold\">",
          LEFT, top + 18.0);
  write_escaped(out, p.title);
  fprintf(out, ": %zu rates", p.rates);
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
  write_band(out, s, "estimate", "#2e9e44", run.final_low_mbps,
             run.final_high_mbps);
  write_modes(out, s, p.modes);
  write_bars(out, s, p.hist);
  if (run.has_adr && std::isfinite(run.adr_mbps)) {
    double x = x_of(s, run.adr_mbps);
    fprintf(out,
            "<line class=\"adr\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
            "y2=\"%.1f\" stroke=\"#c0392b\" stroke-width=\"2\" "
            "stroke-dasharray=\"6 3\" data-rate=\"%.6g\"/>\n",
            x, s.top, x, s.top + PLOT_HEIGHT, run.adr_mbps);
  }
  write_axes(out, s);
  fprintf(out, "</g>\n");
}

static void write_legend(FILE* out, double top) {
  struct Item {
    const char* swatch;
    const char* label;
  };
  constexpr Item ITEMS[] = {
      {"<rect width=\"14\" height=\"10\" fill=\"#3b6ea5\"/>", "measurements"},
      {"<rect width=\"14\" height=\"10\" fill=\"#f4a300\" "
       "fill-opacity=\"0.35\"/>",
       "mode"},
      {"<path d=\"M 0 10 V 2 H 14 V 10\" fill=\"none\" stroke=\"#b36b00\" "
       "stroke-width=\"2\"/>",
       "modal bell"},
      {"<line x1=\"7\" y1=\"0\" x2=\"7\" y2=\"10\" stroke=\"#c0392b\" "
       "stroke-width=\"2\"/>",
       "ADR"},
      {"<rect width=\"14\" height=\"10\" fill=\"#2e9e44\" "
       "fill-opacity=\"0.35\"/>",
       "final estimate"},
  };
  double x = LEFT;
  fprintf(out, "<g class=\"legend\">\n");
  for (const Item& item : ITEMS) {
    fprintf(out,
            "<g transform=\"translate(%.1f %.1f)\">%s<text x=\"20\" "
            "y=\"10\">%s</text></g>\n",
            x, top + 12.0, item.swatch, item.label);
    x += 150.0;
  }
  fprintf(out, "</g>\n");
}

// Fills the panels that this ending is judged on; returns their count.
static size_t choose_panels(const RunData& run, std::span<Panel, 2> panels) {
  size_t n = 0;
  auto add = [&](std::string_view id, std::string_view title,
                 std::span<const double> rates, int ignored,
                 std::span<const Mode> modes, bool log_width) {
    Panel& p = panels[n++];
    p.id = id;
    p.title = title;
    p.rates = rates.size();
    p.ignored = ignored;
    p.modes = modes;
    bool built = log_width && run.has_bin_width &&
                 build_histogram(rates, run.bin_width_mbps, p.hist);
    if (!built && !rates.empty()) {
      p.auto_width = true;
      build_histogram(rates, auto_bin_width(rates), p.hist);
    }
  };
  if (run.ending == Ending::QUICK) {
    add("preliminary", "Preliminary measurements", run.preliminary_rates, -1,
        {}, true);
  } else if (run.ending == Ending::COALESCENCE) {
    add("coalescence", "Interrupt coalescence test estimates",
        run.coalescence_rates, -1, {}, false);
  } else {
    add("phase1", "Phase I: possible capacity modes", run.phase_one_rates,
        run.phase_one_ignored, run.phase_one_modes, true);
    add("phase2", "Phase II: asymptotic dispersion rate", run.phase_two_rates,
        run.phase_two_ignored, run.phase_two_modes, true);
  }
  return n;
}

bool write_svg(FILE* out, const RunData& run, int run_number) {
  Panel storage[2];
  size_t n = choose_panels(run, std::span<Panel, 2>(storage));
  std::span<const Panel> panels(storage, n);
  double lo = 0.0;
  double hi = 0.0;
  rate_range(panels, run, lo, hi);
  double height = HEADER + PANEL_HEIGHT * static_cast<double>(n) + LEGEND;

  fprintf(out,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
          "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
          "font-family=\"sans-serif\" font-size=\"12\">\n",
          WIDTH, height, WIDTH, height);
  fprintf(out, "<title>");
  write_escaped(out, run.banner);
  fprintf(out, "</title>\n<rect width=\"%.0f\" height=\"%.0f\" "
               "fill=\"white\"/>\n",
          WIDTH, height);
  fprintf(out, "<text class=\"title\" x=\"%.1f\" y=\"24\" font-size=\"14\" "
               "font-weight=\"bold\">Run %d: ",
          LEFT, run_number);
  write_escaped(out, run.banner);
  fprintf(out,
          "</text>\n<text class=\"estimate-text\" x=\"%.1f\" y=\"46\" "
          "data-low=\"%.6g\" data-high=\"%.6g\" data-ending=\"",
          LEFT, run.final_low_mbps, run.final_high_mbps);
  write_escaped(out, ending_name(run.ending));
  fprintf(out, "\">Final capacity estimate: %.6g to %.6g Mbps (",
          run.final_low_mbps, run.final_high_mbps);
  write_escaped(out, ending_name(run.ending));
  fprintf(out, ")</text>\n");
  fprintf(out, "<text class=\"summary\" x=\"%.1f\" y=\"66\">", LEFT);
  if (run.has_bin_width) {
    fprintf(out, "Capacity resolution %.6g Mbps", run.bin_width_mbps);
  }
  if (run.has_adr) {
    fprintf(out, "%sADR %.6g Mbps", run.has_bin_width ? ", " : "",
            run.adr_mbps);
  }
  fprintf(out, "</text>\n");

  for (size_t i = 0; i < n; i++) {
    write_panel(out, panels[i], run, lo, hi,
                HEADER + PANEL_HEIGHT * static_cast<double>(i));
  }
  write_legend(out, HEADER + PANEL_HEIGHT * static_cast<double>(n));
  fprintf(out, "</svg>\n");
  fflush(out);
  return ferror(out) == 0;
}

}  // namespace plot
