#include "sender/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "common/failure.h"

namespace snd {

static void print_options_text() {
  fputs("vantorel_snd options\n", stderr);
  fputs("-i        : iterative mode\n", stderr);
  fputs("-q        : quite mode\n", stderr);
  fputs("-v        : verbose mode\n", stderr);
  fputs("-o <file> : print log in file\n", stderr);
  fputs("-H|-h     : print this help and exit\n", stderr);
}

bool parse_options(int argc, char** argv, SenderState& st) {
  // 0 makes glibc's getopt start afresh, forgetting any earlier parse.
  optind = 0;
  bool usage_error = false;
  int opt = 0;
  while ((opt = getopt(argc, argv, "ivhHqo:")) != -1) {
    switch (opt) {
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
