/*
 * Turns the command line into settings in SenderState, or ends the process with a help, version or
 * usage text. parse_command_line is the outer layer: it calls parse_options and acts on the
 * result, while parse_options walks the words with getopt_long and hands the limit options to
 * take_limit_option. Settings are stored as the words are read, so st can be partly changed when
 * the parse fails. A bad word does not stop the walk, which lets one run report several mistakes.
 */
#include "sender/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/failure.h"
#include "common/version.h"
#include "sender/allow_list.h"

namespace snd {

static void print_options_text() {
  fputs("vantorel_snd options\n", stderr);
  fputs("-i        : iterative mode\n", stderr);
  fputs("-q        : quite mode\n", stderr);
  fputs("-v        : verbose mode\n", stderr);
  fputs("-o <file> : print log in file\n", stderr);
  fputs("-H|-h     : print this help and exit\n", stderr);
}

// Limits for whoever runs a public sender. Long options only: the short
// options and their help text stay as they are.
enum LimitOption { OPT_MAX_RATE = 1000, OPT_MAX_RUN, OPT_ALLOW };

// A positive finite number, all of text; false otherwise.
static bool positive_number(const char* text, double& value) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  value = strtod(text, &end);
  // Empty text leaves end at text, "10x" leaves it at the x, and "inf" parses in full but is not
  // finite; all three are refused.
  return end != text && *end == '\0' && errno == 0 && std::isfinite(value) &&
         value > 0;
}

// Takes one limit option; false (with a line on stderr) for a bad value.
static bool take_limit_option(int opt, const char* arg, SenderState& st) {
  double value = 0;
  switch (opt) {
    case OPT_MAX_RATE:
      // Below 1 Mbit/s the longest train would wait half a minute to leave.
      if (!positive_number(arg, value) || value < 1 || value > 1e6) {
        fprintf(stderr,
                "vantorel_snd: --max-rate takes Mbit/s from 1 to 1000000, "
                "not '%s'\n",
                arg);
        return false;
      }
      st.max_rate_mbit = value;
      return true;
    case OPT_MAX_RUN:
      if (!positive_number(arg, value) || value < 1 || value > 1e7 ||
          value != std::floor(value)) {
        fprintf(stderr,
                "vantorel_snd: --max-run takes whole seconds from 1 to "
                "10000000, not '%s'\n",
                arg);
        return false;
      }
      // The checks above leave a whole number of at most 10000000, so the conversion to int is
      // exact.
      st.max_run_sec = static_cast<int>(value);
      return true;
    case OPT_ALLOW:
      // The count is also the index of the next free slot, so a full table must be refused before
      // the slot is touched.
      if (st.allow.count == MAX_ALLOW_RULES) {
        fprintf(stderr, "vantorel_snd: at most %d --allow networks\n",
                MAX_ALLOW_RULES);
        return false;
      }
      if (!parse_allow_rule(arg, st.allow.rules[st.allow.count])) {
        fprintf(stderr,
                "vantorel_snd: --allow takes ADDRESS or ADDRESS/BITS (IPv4 "
                "or IPv6), not '%s'\n",
                arg);
        return false;
      }
      // Counted only after a good parse: whatever a refused rule left in the slot lies outside the
      // count, and the next rule reuses it.
      ++st.allow.count;
      return true;
    default:
      return false;
  }
}

// The long options; the short option string stays as users' scripts know
// it, and -h keeps its text, stream and status.
constexpr int HELP_OPTION = 256;
constexpr int VERSION_OPTION = 257;
// The codes from 256 up cannot equal a short option's character, so one switch serves both kinds.
// A null flag field makes getopt_long return the code, and the zeroed entry ends the table.
static const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {"max-rate", required_argument, nullptr, OPT_MAX_RATE},
    {"max-run", required_argument, nullptr, OPT_MAX_RUN},
    {"allow", required_argument, nullptr, OPT_ALLOW},
    {nullptr, 0, nullptr, 0},
};

// One line per option; a new option is one more entry here.
static const char* const LONG_HELP_LINES[] = {
    "Usage: vantorel_snd [OPTION]...",
    "Waits on TCP port 48699 for vantorel_rcv and sends it the probe trains",
    "it asks for, as UDP datagrams to its port 48698.",
    "",
    "  -i                  iterative mode: after a run, wait for the next",
    "                      receiver instead of exiting",
    "  -q                  quiet mode: no progress on standard output and no",
    "                      notes on standard error",
    "  -v                  verbose mode: every order and train",
    "  -o FILE             write the log to FILE (truncated)",
    "      --max-rate MBIT  probe traffic over all receivers, Mbit/s",
    "                      (default 64)",
    "      --max-run SECONDS  longest run of one receiver (default 3600)",
    "      --allow NETWORK  serve only receivers in NETWORK (ADDRESS or",
    "                      ADDRESS/BITS, IPv4 or IPv6; repeatable); others",
    "                      are closed at once",
    "  -h, -H              print the short options text on standard error",
    "                      and exit with status 255",
    "      --help          print this help and exit",
    "      --version       print the version and exit",
    "",
    "At a terminal, notes on standard error say when the sender listens,",
    "which receiver connected and why its run ended.",
    "",
    "Exit status: 0 after a run without -i; 255 after an error or a run the",
    "receiver broke off; 130 or 143 when ended by SIGINT or SIGTERM.",
};

void print_long_help() {
  for (const char* line : LONG_HELP_LINES) printf("%s\n", line);
}

void print_version() { printf("vantorel_snd %s\n", proto::VERSION); }

// Drops the info result, so a caller of this form sees --help and --version as a plain true.
bool parse_options(int argc, char** argv, SenderState& st) {
  InfoRequest info = InfoRequest::NONE;
  return parse_options(argc, argv, st, info);
}

bool parse_options(int argc, char** argv, SenderState& st, InfoRequest& info) {
  // 0 makes glibc's getopt start afresh, forgetting any earlier parse.
  optind = 0;
  info = InfoRequest::NONE;
  bool usage_error = false;
  int opt = 0;
  while ((opt = getopt_long(argc, argv, "ivhHqo:", LONG_OPTIONS, nullptr)) !=
         -1) {
    switch (opt) {
      case HELP_OPTION:
        // Leaves at once: later words are not read, and a usage error counted earlier no longer
        // matters, so "-x --help" still gives the help.
        info = InfoRequest::LONG_HELP;
        return true;
      case VERSION_OPTION:
        info = InfoRequest::VERSION;
        return true;
      case OPT_MAX_RATE:
      case OPT_MAX_RUN:
      case OPT_ALLOW:
        if (!take_limit_option(opt, optarg, st)) usage_error = true;
        break;
      case 'i':
        st.iterative = true;
        break;
      case 'v':
        st.verbose_output = true;
        break;
      case 'h':
      case 'H':
        print_options_text();
        // Help by the short options counts as a usage error, which is how parse_command_line comes
        // to add the usage line and exit 255.
        usage_error = true;
        break;
      case 'q':
        // Order matters: -q also clears an earlier -v, while -v leaves normal_output alone. So "-v
        // -q" silences both, and "-q -v" gives verbose lines only.
        st.normal_output = false;
        st.verbose_output = false;
        break;
      case 'o':
        // A cut name would log to a file the user never named.
        if (strlen(optarg) >= st.log_name.size()) {
          fprintf(stderr,
                  "vantorel_snd: log file name too long (at most %zu "
                  "characters)\n",
                  st.log_name.size() - 1);
          usage_error = true;
        } else {
          snprintf(st.log_name.data(), st.log_name.size(), "%s", optarg);
        }
        break;
      default:
        // getopt_long has already printed its own message for an unknown option or a missing
        // argument.
        usage_error = true;
        break;
    }
  }
  return !usage_error;
}

void parse_command_line(int argc, char** argv, SenderState& st) {
  InfoRequest info = InfoRequest::NONE;
  const bool ok = parse_options(argc, argv, st, info);
  // Looked at before ok, because a stopped parse also returns true and would otherwise start the
  // sender.
  if (info == InfoRequest::LONG_HELP) {
    print_long_help();
    exit(EXIT_SUCCESS);
  }
  if (info == InfoRequest::VERSION) {
    print_version();
    exit(EXIT_SUCCESS);
  }
  if (ok) return;
  proto::fail_with("usage: vantorel_snd [-i] [-H|-h] [-q|-v] [-o <filename>] \n");
}

}  // namespace snd
