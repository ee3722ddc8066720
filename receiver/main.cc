// vantorel_rcv: the measuring end. Connects to vantorel_snd, requests probe
// trains and estimates the capacity of the path from their dispersion.
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "receiver/connection.h"
#include "receiver/options.h"
#include "receiver/session.h"
#include "receiver/state.h"

int main(int argc, char** argv) {
  rcv::ReceiverOptions options;
  switch (rcv::parse_options(argc, argv, options)) {
    case rcv::ParseResult::HELP:
      rcv::print_help();
      return -1;
    case rcv::ParseResult::TOO_LONG:
      return -1;
    case rcv::ParseResult::OK:
      break;
  }
  rcv::normal_output = options.normal_output;
  rcv::verbose_output = options.verbose_output;
  rcv::sender_name = options.sender_name;

  rcv::open_files(options);
  if (options.option_errors != 0 || !options.sender_given) {
    if (!options.sender_given) {
      fputs("Need to specify sender's hostname!\n", stderr);
    }
    rcv::print_usage_line();
    return -1;
  }
  in_addr sender{};
  if (!rcv::resolve_sender(options.sender_name.data(), sender)) {
    fprintf(stderr, "%s: unknown host\n", options.sender_name.data());
    return -1;
  }
  rcv::echo_command_line(argc, argv);
  rcv::print_run_banner();
  rcv::open_sockets(sender);

  const double rtt_ms = rcv::measure_rtt();
  (void)rtt_ms;
  // The measurement stages follow the round-trip time here.
  rcv::terminate_session(0);
}
