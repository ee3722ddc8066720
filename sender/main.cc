// vantorel_snd: the passive end of a capacity measurement. It waits for a
// receiver, echoes its round-trip probes and sends the trains it orders.
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/protocol.h"
#include "sender/interrupt.h"
#include "sender/options.h"
#include "sender/output.h"
#include "sender/run.h"
#include "sender/sockets.h"
#include "sender/state.h"
#include "sender/timer.h"

// The families the listening socket takes, for the operator.
static const char* listening_families(int sock_tcp) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(sock_tcp, reinterpret_cast<sockaddr*>(&local), &length) !=
      0) {
    return "?";
  }
  return local.ss_family == AF_INET6 ? "IPv4 and IPv6" : "IPv4 only";
}

int main(int argc, char** argv) {
  // Static: it holds the 16 KiB payload and lives as long as the process.
  static snd::SenderState st;
  snd::parse_command_line(argc, argv, st);
  // The log comes first so that a bad name is reported before any socket.
  snd::open_log(st);
  snd::install_interrupt_handlers();
  snd::enable_notices(st);
  snd::open_sockets(st);
  snd::notice("timing the pause after a train (about 5 s)...");
  st.timer_mode = snd::calibrate_timer();
  snd::notice("ready: listening on TCP port %d (%s), %s timer",
              proto::CONTROL_PORT, listening_families(st.sock_tcp),
              st.timer_mode == snd::TimerMode::SELECT ? "select" : "sleep");
  // A log that cannot be written ends the program after the run in which
  // it failed: that run has ended with the receiver as ever, and a log
  // that misses runs is no record of them.
  do {
    if (snd::serve_receiver(st, proto::PROBE_PORT) ==
        snd::RunEnd::RECEIVER_LOST) {
      snd::report_receiver_lost();
      // A run cut short is no success; an iterative sender serves on.
      if (!st.iterative) {
        snd::close_log(st);
        return -1;
      }
    }
  } while (st.iterative && !snd::log_write_failed());
  return snd::close_log(st) ? 0 : -1;
}
