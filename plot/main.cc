// vantorel_plot: draws one run of a receiver log as an SVG picture.
#include <cstdio>

#include "plot/plot.h"

int main(int argc, char** argv) {
  plot::PlotOptions opts;
  int status = plot::parse_plot_options(argc, argv, opts, stdout, stderr);
  if (status != 0 || opts.answered) return status;
  return plot::plot_file(opts, stdout, stderr);
}
