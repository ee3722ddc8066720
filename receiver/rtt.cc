#include "receiver/rtt.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/protocol.h"
#include "receiver/control.h"
#include "receiver/interrupt.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/session_end.h"
#include "receiver/state.h"

namespace rcv {

// An echo not answered within this time is not the path's round trip: the
// sender is busy with another run.
constexpr int BUSY_SENDER_NOTICE_MS = 3000;

double average_rtt_ms(const int32_t (&rtt_usec)[9]) {
  int32_t sum = 0;
  for (const int32_t usec : rtt_usec) sum += usec;
  return sum / 9000.0;
}

// The longest the first echo is waited for. Any program may listen on the
// control port; one that never speaks must not hold the run, nor the
// probe port that the next receiver needs. A sender busy with another
// receiver for longer is taken for such a program too, unless the user
// asked to wait longer.
int first_echo_wait_ms = 10000;

// Nothing came back to the first echo within the bound: said on stderr
// and in the log, and the run ends without goodbyes, which a program that
// does not speak the protocol would not understand.
[[noreturn]] static void say_no_answer() {
  progress_erase();
  close_open_lines();
  fprintf(stderr,
          "vantorel_rcv: no answer from a vantorel sender on %s port %u: is "
          "another program listening there?\n",
          sender_name.data(), static_cast<unsigned>(proto::CONTROL_PORT));
  fprintf(stderr,
          "vantorel_rcv: a vantorel_snd busy with another receiver answers "
          "only when that run is over: --wait SECONDS waits longer than "
          "%d s\n",
          first_echo_wait_ms / 1000);
  say(Level::LOG_ONLY,
      "\n\nNo answer from a vantorel sender for %d s. Exiting...\n",
      first_echo_wait_ms / 1000);
  record_failure("no answer from a vantorel sender");
  close_session_files();
  write_run_record(255);
  fflush(stdout);
  exit(-1);
}

// Milliseconds of a clock that the time of day being set does not move.
static int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A sender that is up but stops echoing must not hold the run: every echo
// after the first is waited for this long at most, far above any round
// trip on earth.
constexpr int ECHO_WAIT_MS = 60000;

// Waits until the sender's answer to an echo can be read. The first one
// can be long in coming: a sender that serves another receiver keeps this
// connection in its queue until that run is over, and the user is told so
// once; after first_echo_wait_ms the run ends. An interrupt during that
// wait ends the run at once (the sender has not seen this receiver yet);
// later ones wait for the ten echoes.
static void await_echo(bool first) {
  int timeout_ms = first ? std::min(BUSY_SENDER_NOTICE_MS, first_echo_wait_ms)
                         : ECHO_WAIT_MS;
  const int64_t asked_ms = monotonic_ms();
  bool told = false;
  for (;;) {
    pollfd ready{sock_tcp, POLLIN, 0};
    if (first && told) {
      const int64_t waited_ms = monotonic_ms() - asked_ms;
      if (waited_ms >= first_echo_wait_ms) say_no_answer();
      timeout_ms = first_echo_wait_ms - static_cast<int>(waited_ms);
    }
    const int n = poll(&ready, 1, timeout_ms);
    if (n > 0) return;
    if (n < 0 && errno != EINTR) return;  // the read will tell
    if (first && interrupt_requested() != 0) end_interrupted(false);
    if (n == 0 && !first) {
      // The sender has taken this receiver on and answered before: it is
      // up, but silent.
      say(Level::NORMAL, "\n\nNo echo from the sender for %d s. Exiting...\n",
          ECHO_WAIT_MS / 1000);
      record_failure("the sender stopped answering");
      terminate_session(-1);
    }
    if (n == 0 && !told) {
      if (normal_output) {
        progress_erase();
        fprintf(stderr,
                "vantorel_rcv: connected to %s, waiting for the sender to "
                "answer (it may be serving another receiver, or starting)\n",
                sender_name.data());
      }
      told = true;
    }
  }
}

// Reads one echo. A sender that is gone ends the run, in words; a message
// cut short is reported and the measurement goes on.
static void read_echo(bool first) {
  await_echo(first);
  proto::CtrlBytes reply{};
  const ssize_t n = read(sock_tcp, reply.data(), reply.size());
  if (n == static_cast<ssize_t>(reply.size())) return;
  if (n > 0) {
    fputs("recv control message failed:\n", stderr);
    return;
  }
  control_connection_lost(n < 0 ? errno : 0);
}

double measure_rtt() {
  // The first exchange warms up both ends and is not counted.
  send_order(proto::ECHO_PROBE, 0);
  read_echo(true);
  int32_t rtt_usec[9] = {};
  for (int32_t& usec : rtt_usec) {
    const proto::Timestamp before = proto::time_of_day();
    send_order(proto::ECHO_PROBE, 0);
    read_echo(false);
    const proto::Timestamp after = proto::time_of_day();
    usec = static_cast<int32_t>(proto::time_diff_usec(before, after));
  }
  const double rtt_ms = average_rtt_ms(rtt_usec);
  say(Level::NORMAL, "\t--> Average round-trip time: %.1fms\n\n", rtt_ms);
  // The sender is about to read orders: it can be told to end cleanly.
  if (interrupt_requested() != 0) end_interrupted(true);
  return rtt_ms;
}

}  // namespace rcv
