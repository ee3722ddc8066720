/*
 * Turns the command line into PlotOptions and then one run of a log into an SVG. plot_file loads
 * the whole log into memory, has it split into runs, picks one, parses it and only then opens the
 * output, so a refused log never creates or truncates a file. Failures end in a message on err and
 * a nonzero status. The parsed data are views into the loaded buffer, which therefore has to
 * outlive the drawing.
 */
#include "plot/plot.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/version.h"
#include "plot/log_parse.h"
#include "plot/svg.h"

namespace plot {

static void usage(FILE* stream) {
  fputs(
      "vantorel_plot options\n"
      "-r <run>  : plot run number <run> of the log (1 = first; default last)\n"
      "-o <file> : write the SVG to file (default standard output)\n"
      "-h        : print this help and exit\n"
      "--help    : print this help on standard output and exit 0\n"
      "--version : print the version and exit 0\n"
      "usage: vantorel_plot [-h] [-r <run>] [-o <file>] <logfile>\n",
      stream);
}

// Long options only: the short ones keep their single letters.
enum LongOption { HELP_OPTION = 1000, VERSION_OPTION };

// The whole text must be a number: "2x" stops before the end, and 99999999999 is out of range for
// an int. A refused text may still have changed value, as "0" does, so the caller must not use it.
static bool parse_run_number(const char* text, int& value) {
  std::string_view s(text);
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && ptr == s.data() + s.size() && value >= 1;
}

int parse_plot_options(int argc, char** argv, PlotOptions& opts, FILE* out,
                       FILE* err) {
  opts = PlotOptions();
  static const option long_options[] = {
      {"help", no_argument, nullptr, HELP_OPTION},
      {"version", no_argument, nullptr, VERSION_OPTION},
      {nullptr, 0, nullptr, 0}};
  int errors = 0;
  optind = 0;  // glibc: start afresh, also when called more than once
  int ch = 0;
  while ((ch = getopt_long(argc, argv, "r:o:h", long_options, nullptr)) !=
         -1) {
    switch (ch) {
      // Returns at once, so later arguments are not examined and errors counted before do not
      // matter.
      case HELP_OPTION:
        // Asked for by name: the answer, not an error, so it goes where a
        // pager or grep can read it.
        usage(out);
        opts.answered = true;
        return 0;
      case VERSION_OPTION:
        fprintf(out, "vantorel_plot %s\n", proto::VERSION);
        opts.answered = true;
        return 0;
      case 'r':
        if (!parse_run_number(optarg, opts.run_number)) {
          fprintf(err, "vantorel_plot: -r wants a run number of 1 or more\n");
          // Errors are counted rather than returned, so every bad option is reported before the
          // usage text is printed once.
          errors++;
        }
        break;
      case 'o':
        // Points into argv, as log_path does, so argv must outlive opts.
        opts.output_path = optarg;
        break;
      case 'h':
      default:
        errors++;
        break;
    }
  }
  // getopt_long moves operands behind the options, so "log -r 2" works too and argc - optind is
  // the number of operands.
  if (errors == 0 && argc - optind != 1) {
    fprintf(err, "vantorel_plot: need exactly one log file\n");
    errors++;
  }
  if (errors != 0) {
    usage(err);
    return EXIT_USAGE;
  }
  opts.log_path = argv[optind];
  return 0;
}

// Reads the whole file into text. Returns false after a message on err.
static bool read_log(const char* path, std::vector<char>& text, FILE* err) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    fprintf(err, "vantorel_plot: %s: %s\n", path, strerror(errno));
    return false;
  }
  char chunk[65536];
  size_t n = 0;
  bool ok = true;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    // Tested before the block is added, so the buffer never grows past the limit; a file of
    // exactly that size is accepted.
    if (text.size() + n > static_cast<size_t>(MAX_LOG_BYTES)) {
      fprintf(err, "vantorel_plot: %s: larger than %ld bytes: not a receiver "
                   "log\n",
              path, MAX_LOG_BYTES);
      ok = false;
      break;
    }
    text.insert(text.end(), chunk, chunk + n);
  }
  // fread returns 0 at the end of the file as well as on an error; only ferror tells them apart.
  if (ok && ferror(f)) {
    fprintf(err, "vantorel_plot: %s: %s\n", path, strerror(errno));
    ok = false;
  }
  fclose(f);
  return ok;
}

static int report(FILE* err, const char* path, const ParseError& e) {
  if (e.line > 0) {
    fprintf(err, "vantorel_plot: %s: line %d: %s\n", path, e.line,
            e.message.data());
  } else {
    fprintf(err, "vantorel_plot: %s: %s\n", path, e.message.data());
  }
  return EXIT_BAD_LOG;
}

int plot_file(const PlotOptions& opts, FILE* out, FILE* err) {
  std::vector<char> buffer;
  if (!read_log(opts.log_path, buffer, err)) return EXIT_BAD_LOG;
  std::string_view text(buffer.data(), buffer.size());
  std::vector<RunSpan> runs;
  ParseError perr;
  if (!find_runs(text, runs, perr)) return report(err, opts.log_path, perr);
  int count = static_cast<int>(runs.size());
  // With 2 runs, 0 selects run 2, and 3 is refused below.
  int number = opts.run_number == 0 ? count : opts.run_number;
  if (number > count) {
    fprintf(err, "vantorel_plot: %s: no run %d: the log holds %d run%s\n",
            opts.log_path, number, count, count == 1 ? "" : "s");
    return EXIT_BAD_LOG;
  }
  RunData data;
  if (!parse_run(runs[static_cast<size_t>(number - 1)], data, perr)) {
    return report(err, opts.log_path, perr);
  }
  FILE* dest = out;
  if (opts.output_path != nullptr) {
    dest = fopen(opts.output_path, "w");
    if (dest == nullptr) {
      fprintf(err, "vantorel_plot: %s: %s\n", opts.output_path,
              strerror(errno));
      return EXIT_BAD_LOG;
    }
  }
  bool written = write_svg(dest, data, number);
  // Closing flushes buffered output, so a full disk may show only here. The caller's stream is
  // left open.
  if (dest != out && fclose(dest) != 0) written = false;
  if (!written) {
    fprintf(err, "vantorel_plot: %s: write failed\n",
            opts.output_path != nullptr ? opts.output_path : "standard output");
    return EXIT_BAD_LOG;
  }
  return 0;
}

}  // namespace plot
