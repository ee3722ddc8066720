#include "receiver/options.h"

#include <getopt.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/version.h"

namespace rcv {

// Copies an option's argument into its field. A name that does not fit is
// refused rather than cut: a cut file name would silently open another
// file, a cut host name would measure another host.
static bool copy_name(std::array<char, NAME_BYTES>& field, const char* text,
                      const char* option) {
  const size_t length = strlen(text);
  if (length >= field.size()) {
    fprintf(stderr,
            "vantorel_rcv: the argument of %s is longer than %zu "
            "characters\n",
            option, field.size() - 1);
    return false;
  }
  memcpy(field.data(), text, length + 1);
  return true;
}

// The long options: each short one by name, and --json, --help and
// --version, which have no short form (the short option string is left as
// users' scripts know it, and -h keeps its old text, stream and status).
constexpr int JSON_OPTION = 256;
constexpr int HELP_OPTION = 257;
constexpr int VERSION_OPTION = 258;
constexpr int FULL_OPTION = 259;
constexpr int TIME_OPTION = 260;
constexpr int MAX_LOAD_OPTION = 261;
constexpr int WAIT_OPTION = 262;
static const option LONG_OPTIONS[] = {
    {"sender", required_argument, nullptr, 's'},
    {"ulm", required_argument, nullptr, 'N'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quick", no_argument, nullptr, 'Q'},
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {"quiet", no_argument, nullptr, 'q'},
    {"output", required_argument, nullptr, 'o'},
    {"append", required_argument, nullptr, 'O'},
    {"json", required_argument, nullptr, JSON_OPTION},
    {"full", no_argument, nullptr, FULL_OPTION},
    {"time", required_argument, nullptr, TIME_OPTION},
    {"max-load", required_argument, nullptr, MAX_LOAD_OPTION},
    {"wait", required_argument, nullptr, WAIT_OPTION},
    {nullptr, 0, nullptr, 0},
};

// Reads text whole as a number from low to high into value; reports and
// returns false otherwise (value unchanged).
static bool read_bounded(const char* text, double low, double high,
                         const char* option, const char* unit,
                         double& value) {
  const char* end = text + strlen(text);
  double number = 0.0;
  const std::from_chars_result got = std::from_chars(text, end, number);
  if (got.ec != std::errc() || got.ptr != end || text == end ||
      !(number >= low && number <= high)) {
    fprintf(stderr, "vantorel_rcv: %s wants %s from %g to %g, not '%s'\n",
            option, unit, low, high, text);
    return false;
  }
  value = number;
  return true;
}

ParseResult parse_options(int argc, char** argv, ReceiverOptions& options) {
  optind = 0;  // GNU getopt: a full reset, also of its internal state
  // Stop at the first non-option, as POSIX parsers do.
  int c;
  while ((c = getopt_long(argc, argv, "+s:N:vQhHqo:O:", LONG_OPTIONS,
                          nullptr)) != -1) {
    switch (c) {
      case JSON_OPTION:
        if (!copy_name(options.json_name, optarg, "--json")) {
          return ParseResult::TOO_LONG;
        }
        break;
      case FULL_OPTION:
        options.full_run = true;
        break;
      case TIME_OPTION:
        if (!read_bounded(optarg, MIN_TIME_BUDGET_S, MAX_TIME_BUDGET_S,
                          "--time", "seconds", options.time_budget_s)) {
          ++options.option_errors;
        }
        break;
      case WAIT_OPTION:
        // Up to a day: the longest a queued run could be behind another.
        if (!read_bounded(optarg, 1.0, 86400.0, "--wait", "seconds",
                          options.first_echo_wait_s)) {
          ++options.option_errors;
        }
        break;
      case MAX_LOAD_OPTION:
        if (!read_bounded(optarg, MIN_MAX_LOAD_PERCENT, MAX_MAX_LOAD_PERCENT,
                          "--max-load", "a percentage",
                          options.max_load_percent)) {
          ++options.option_errors;
        }
        break;
      case 's':
        if (!copy_name(options.sender_name, optarg, "-s")) {
          return ParseResult::TOO_LONG;
        }
        options.sender_given = true;
        break;
      case 'N':
        if (!copy_name(options.file_name, optarg, "-N")) {
          return ParseResult::TOO_LONG;
        }
        options.ulm_requested = true;
        break;
      case 'v':
        options.verbose_output = true;
        break;
      case 'Q':
        options.quick_termination = true;
        break;
      case 'h':
      case 'H':
        return ParseResult::HELP;
      case HELP_OPTION:
        return ParseResult::LONG_HELP;
      case VERSION_OPTION:
        return ParseResult::VERSION;
      case 'q':
        options.verbose_output = false;
        options.normal_output = false;
        break;
      case 'o':
        if (!copy_name(options.file_name, optarg, "-o")) {
          return ParseResult::TOO_LONG;
        }
        options.log_named = true;
        break;
      case 'O':
        if (!copy_name(options.file_name, optarg, "-O")) {
          return ParseResult::TOO_LONG;
        }
        options.log_named = true;
        options.log_append = true;
        break;
      default:
        // getopt leaves the option in optopt; 's' here means its host is
        // missing, which the parser has just reported.
        if (optopt == 's') options.sender_value_missing = true;
        ++options.option_errors;
        break;
    }
  }
  return ParseResult::OK;
}

// One line per option; a new option is one more entry here.
static const char* const LONG_HELP_LINES[] = {
    "Usage: vantorel_rcv [OPTION]... -s SENDER",
    "Estimates the capacity of the narrowest link on the path from SENDER,",
    "where vantorel_snd runs, to this host.",
    "",
    "  -s, --sender HOST   the sending host, a name or an IPv4 or IPv6",
    "                      address (required)",
    "  -Q, --quick         quick termination: end after the preliminary",
    "                      measurements when they are precise enough",
    "  -q, --quiet         quiet mode: no progress on standard output",
    "  -v, --verbose       verbose mode: every measurement step",
    "  -o, --output FILE   write the log to FILE (truncated); without -o or",
    "                      -O the log is appended to ./vantorel.output",
    "  -O, --append FILE   append the log to FILE",
    "  -N, --ulm FILE      append the result as one ULM record to FILE",
    "                      -o, -O and -N share one file name: the last of",
    "                      them names every file, so -o a -N b writes the",
    "                      log into b too",
    "      --json FILE     write the record of the run as JSON to FILE",
    "                      (- for standard output)",
    "      --full          run Phase I and Phase II even when the",
    "                      preliminary measurements are precise enough",
    "      --time SECONDS  plan the whole run to end within SECONDS",
    "                      (1 to 86400), with pauses and train counts",
    "                      chosen from what the run measures",
    "      --max-load PERCENT  with --time, keep the average probe load at",
    "                      or below PERCENT of the capacity (default 5)",
    "      --wait SECONDS  wait up to SECONDS (1 to 86400, default 10) for",
    "                      the sender's first answer, as when it serves",
    "                      another receiver first",
    "  -h, -H              print the short usage text on standard error and",
    "                      exit with status 255",
    "      --help          print this help and exit",
    "      --version       print the version and exit",
    "",
    "Exit status: 0 after a final estimate; 255 after any error; 130 or 143",
    "when interrupted by SIGINT or SIGTERM.",
};

void print_long_help() {
  for (const char* line : LONG_HELP_LINES) printf("%s\n", line);
}

void print_version() { printf("vantorel_rcv %s\n", proto::VERSION); }

void print_usage_line() {
  fputs(
      "usage: vantorel_rcv [-H|-h] [-Q] [-q|-v] [-o|-O <filename>] "
      "[-N <filename>] -s <sender>\n",
      stderr);
}

void print_help() {
  fputs("vantorel_rcv options\n", stderr);
  fputs("-s <host> : sender host (required)\n", stderr);
  fputs("-Q        : quick termination mode\n", stderr);
  fputs("-q        : quite mode\n", stderr);
  fputs("-v        : verbose mode\n", stderr);
  fputs("-o <file> : print log in file\n", stderr);
  fputs("-O <file> : append log in file\n", stderr);
  fputs("-N <file> : print result in ULM format in file\n", stderr);
  fputs("-h|-H     : print this help and exit \n", stderr);
  print_usage_line();
}

}  // namespace rcv
