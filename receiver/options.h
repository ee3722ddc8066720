// The receiver's command line.
#ifndef VANTOREL_RECEIVER_OPTIONS_H_
#define VANTOREL_RECEIVER_OPTIONS_H_

#include <array>

#include "receiver/state.h"

namespace rcv {

// What the command line asked for. The output flags are applied to the
// process-wide ones by the caller.
struct ReceiverOptions {
  std::array<char, NAME_BYTES> sender_name{};  // as typed after -s
  // One name shared by -o, -O and -N: the last of them names every file.
  std::array<char, NAME_BYTES> file_name{};
  bool log_named = false;      // -o or -O given
  bool log_append = false;     // -O given; never cleared by a later -o
  bool ulm_requested = false;  // -N given
  bool quick_termination = false;  // -Q given
  bool sender_given = false;       // -s given
  int option_errors = 0;           // options the parser rejected
  // -s came last with no host after it: the parser has said so, and that
  // is the one error shown for it.
  bool sender_value_missing = false;
  bool normal_output = true;       // cleared by -q
  bool verbose_output = false;     // set by -v, cleared by -q
  // --json: where the JSON record of the run goes ("-": stdout); empty
  // for none.
  std::array<char, NAME_BYTES> json_name{};
  // --full: the phases run even when the preliminary noise is low (-Q
  // still ends the run there).
  bool full_run = false;
  // --time: seconds the run is planned to end within; 0 for the default
  // schedule.
  double time_budget_s = 0.0;
  // --max-load: the average probe load, percent of the capacity's lower
  // bound, that a planned run keeps within.
  double max_load_percent = 5.0;
  // --wait: seconds the first echo is waited for. A sender busy with
  // another receiver answers only when that run is over; a program that is
  // no sender never does.
  double first_echo_wait_s = 10.0;
};

// Bounds of --time (seconds) and --max-load (percent).
constexpr double MIN_TIME_BUDGET_S = 1.0;
constexpr double MAX_TIME_BUDGET_S = 86400.0;
constexpr double MIN_MAX_LOAD_PERCENT = 0.01;
constexpr double MAX_MAX_LOAD_PERCENT = 100.0;

enum class ParseResult {
  OK,        // go on with start-up (option_errors may still be non-zero)
  HELP,      // -h or -H: print the usage text and exit
  LONG_HELP,  // --help: print the options on stdout and exit 0
  VERSION,    // --version: print the version on stdout and exit 0
  TOO_LONG,  // an argument does not fit its 255 characters; already reported
};

// Parses argv with getopt_long and "s:N:vQhHqo:O:", in command-line order,
// and the long options: --sender, --ulm, --verbose, --quick, --quiet,
// --output, --append (the same as the short ones), --json, --help,
// --version, --full, --time and --max-load. A --time or --max-load value out of its
// bounds is reported and counted in option_errors.
// Resets getopt first, so it may be called more than once in a process.
ParseResult parse_options(int argc, char** argv, ReceiverOptions& options);

// The ten lines of the help text, on stderr.
void print_help();

// The synopsis line alone, on stderr.
void print_usage_line();

// Every option, long and short, with what it does, on stdout.
void print_long_help();

// "vantorel_rcv VERSION" on stdout.
void print_version();

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_OPTIONS_H_
