// vantorel_peer: a scripted stand-in for either program, for tests that
// drive the real receiver or the real sender over loopback.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/protocol.h"
#include "tests/peer/net.h"
#include "tests/peer/receiver_role.h"
#include "tests/peer/script.h"
#include "tests/peer/sender_role.h"

// Exits with PEER_FAILED, so code after a failed check may rely on this not returning.
static void usage() {
  fputs(
      "usage: vantorel_peer sender [-s script] [-e line]... [-r record]\n"
      "       vantorel_peer receiver [-a address] [-w wait_ms] [-s script] [-e line]... [-r record]\n"
      "       vantorel_peer await [wait_ms]\n",
      stderr);
  exit(peer::PEER_FAILED);
}

// The whole string must be one non-negative decimal number. "20x" stops before end, an empty
// string or an overflow sets ec, and "-5" parses but is refused by the sign test; each leads to
// usage(), so the return is reached only with a good value.
static int to_int(const char* s) {
  int v = 0;
  const char* end = s + strlen(s);
  const auto r = std::from_chars(s, end, v);
  if (r.ec != std::errc() || r.ptr != end || v < 0) usage();
  return v;
}

int main(int argc, char** argv) {
  if (argc < 2) usage();
  const std::string_view role = argv[1];
  // Handled before any option parsing, since this role needs neither script nor record. A timeout
  // returns 1, which keeps it apart from PEER_FAILED for bad arguments.
  if (role == "await") {
    const int wait_ms = argc > 2 ? to_int(argv[2]) : 20000;
    if (peer::await_listen(proto::CONTROL_PORT, wait_ms)) return 0;
    fprintf(stderr, "vantorel_peer: nothing listens on port %u after %d ms\n", proto::CONTROL_PORT, wait_ms);
    return 1;
  }
  if (role != "sender" && role != "receiver") usage();

  peer::Script script;
  const char* address = "127.0.0.1";
  int wait_ms = 20000;
  FILE* record = stdout;
  char err[640];
  int c = 0;
  // argv[1] holds the role, so getopt must start at argv[2]; from 1 it would meet the role word
  // before any option.
  optind = 2;
  while ((c = getopt(argc, argv, "a:e:r:s:w:")) != -1) {
    switch (c) {
      case 'a':
        address = optarg;
        break;
      case 'e':
        // Each -e line goes into the same Script that -s fills, in command-line order. A line that
        // does not parse ends the program before any role starts.
        if (!peer::parse_script_line(optarg, script, err, sizeof err)) {
          fprintf(stderr, "vantorel_peer: -e: %s\n", err);
          return peer::PEER_FAILED;
        }
        break;
      case 'r':
        record = fopen(optarg, "w");
        if (record == nullptr) {
          perror(optarg);
          return peer::PEER_FAILED;
        }
        break;
      case 's': {
        FILE* f = fopen(optarg, "r");
        if (f == nullptr) {
          perror(optarg);
          return peer::PEER_FAILED;
        }
        const bool ok = peer::read_script(f, script);
        fclose(f);
        if (!ok) return peer::PEER_FAILED;
        break;
      }
      case 'w':
        wait_ms = to_int(optarg);
        break;
      default:
        usage();
    }
  }
  // The role was checked above, so anything other than "sender" here is "receiver".
  const int status = role == "sender" ? peer::run_sender_role(script, record)
                                      : peer::run_receiver_role(script, address, wait_ms, record);
  fclose(record);
  return status;
}
