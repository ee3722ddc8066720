#include "sender/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/failure.h"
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
constexpr option LIMIT_OPTIONS[] = {
    {"max-rate", required_argument, nullptr, OPT_MAX_RATE},
    {"max-run", required_argument, nullptr, OPT_MAX_RUN},
    {"allow", required_argument, nullptr, OPT_ALLOW},
    {nullptr, 0, nullptr, 0},
};

// A positive finite number, all of text; false otherwise.
static bool positive_number(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = strtod(text, &end);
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
      st.max_run_sec = static_cast<int>(value);
      return true;
    case OPT_ALLOW:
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
      ++st.allow.count;
      return true;
    default:
      return false;
  }
}

bool parse_options(int argc, char** argv, SenderState& st) {
  // 0 makes glibc's getopt start afresh, forgetting any earlier parse.
  optind = 0;
  bool usage_error = false;
  int opt = 0;
  while ((opt = getopt_long(argc, argv, "ivhHqo:", LIMIT_OPTIONS, nullptr)) !=
         -1) {
    switch (opt) {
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
  if (parse_options(argc, argv, st)) return;
  proto::fail_with("usage: vantorel_snd [-i] [-H|-h] [-q|-v] [-o <filename>] \n");
}

}  // namespace snd
