// The plotter's command line and its one job: a receiver log in, an SVG of
// one run out.
#ifndef VANTOREL_PLOT_PLOT_H_
#define VANTOREL_PLOT_PLOT_H_

#include <cstdio>

namespace plot {

// Exit statuses: a usage error as in the measurement programs, and a log
// that gives no plot.
constexpr int EXIT_USAGE = 255;
constexpr int EXIT_BAD_LOG = 1;

// A log larger than this is no receiver log (a full run writes ~100 kB).
constexpr long MAX_LOG_BYTES = 64L * 1024 * 1024;

struct PlotOptions {
  int run_number = 0;                // 1 = first run of the log, 0 = last
  const char* output_path = nullptr; // nullptr: standard output
  const char* log_path = nullptr;    // the one operand
  bool answered = false;  // --help or --version was printed: nothing to plot
};

// Parses "r:o:h", the long options --help and --version, and the log file
// operand. Returns 0 with opts filled; or, for --help or --version, writes
// the usage text or the version line to out and returns 0 with
// opts.answered set; or writes the usage text to err and returns EXIT_USAGE
// (also for -h).
int parse_plot_options(int argc, char** argv, PlotOptions& opts, FILE* out,
                       FILE* err);

// Reads the log, picks the run and writes its SVG to opts.output_path, or
// to out without one. Returns 0; or EXIT_BAD_LOG after one line on err
// ("vantorel_plot: FILE: line N: what") when the log cannot be read, holds
// no such run or the run has no final estimate (an interrupted run with
// rates is drawn as partial), or the SVG cannot be
// written. No output file is created for a log that gives no plot.
int plot_file(const PlotOptions& opts, FILE* out, FILE* err);

}  // namespace plot

#endif  // VANTOREL_PLOT_PLOT_H_
