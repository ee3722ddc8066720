#include "sender/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include <cstdlib>

#include "common/failure.h"
#include "common/version.h"

namespace snd {

static void print_options_text() {
  fputs("vantorel_snd options\n", stderr);
  fputs("-i        : iterative mode\n", stderr);
  fputs("-q        : quite mode\n", stderr);
  fputs("-v        : verbose mode\n", stderr);
  fputs("-o <file> : print log in file\n", stderr);
  fputs("-H|-h     : print this help and exit\n", stderr);
}

// The long options; the short option string stays as users' scripts know
// it, and -h keeps its text, stream and status.
constexpr int HELP_OPTION = 256;
constexpr int VERSION_OPTION = 257;
static const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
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
        info = InfoRequest::LONG_HELP;
        return true;
      case VERSION_OPTION:
        info = InfoRequest::VERSION;
        return true;
      case 'i':
        st.iterative = true;
        break;
      case 'v':
        st.verbose_output = true;
        break;
      case 'h':
      case 'H':
        print_options_text();
        usage_error = true;
        break;
      case 'q':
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
        usage_error = true;
        break;
    }
  }
  return !usage_error;
}

void parse_command_line(int argc, char** argv, SenderState& st) {
  InfoRequest info = InfoRequest::NONE;
  const bool ok = parse_options(argc, argv, st, info);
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
