// vantorel_snd: the passive end of a capacity measurement. It waits for a
// receiver, echoes its round-trip probes and sends the trains it orders.
#include <netinet/in.h>
#include <sys/socket.h>
#include <csignal>

#include "common/protocol.h"
#include "sender/interrupt.h"
#include "sender/options.h"
#include "sender/output.h"
#include "sender/probe_budget.h"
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
  // A reader of standard output that goes away must not end the service:
  // failed writes are reported instead (control writes never raise it).
  signal(SIGPIPE, SIG_IGN);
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
  // One budget for the life of the process: reconnecting buys nothing.
  st.budget = snd::full_budget(st.max_rate_mbit, snd::budget_clock_usec());
  // A log that cannot be written ends the program after the run in which
  // it failed: that run has ended with the receiver as ever, and a log
  // that misses runs is no record of them. Standard output that cannot be
  // written ends a one-shot sender the same way; an iterative one serves
  // on, its log and stderr still say what it does.
  bool screen_ok = true;
  do {
    const snd::RunEnd end = snd::serve_receiver(st, proto::PROBE_PORT);
    if (!snd::check_screen(st)) screen_ok = false;
    if (end == snd::RunEnd::RECEIVER_LOST) {
      snd::report_receiver_lost();
      // A run cut short is no success; an iterative sender serves on.
      if (!st.iterative) {
        snd::close_log(st);
        return -1;
      }
    }
    // A run the sender had to end did not finish either.
    if (end == snd::RunEnd::CUT_OFF && !st.iterative) {
      snd::close_log(st);
      return -1;
    }
  } while (st.iterative && !snd::log_write_failed());
  return snd::close_log(st) && screen_ok ? 0 : -1;
}
