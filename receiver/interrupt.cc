#include "receiver/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/protocol.h"
#include "receiver/control.h"
#include "receiver/output.h"
#include "receiver/partial_results.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/session_end.h"
#include "receiver/state.h"
#include "receiver/train.h"

namespace rcv {

static volatile sig_atomic_t caught_signal = 0;

static void on_interrupt(int signal_number) {
  if (caught_signal != 0) {
    // The user insists: whatever the run is waiting for, it ends now, and
    // leaves the record rendered for this moment.
    write_prepared_record(signal_number);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  caught_signal = signal_number;
}

void add_interrupt_signals(sigset_t& set) {
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A dropped terminal or ssh session: the run ends as it does on SIGTERM.
  sigaddset(&set, SIGHUP);
}

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  add_interrupt_signals(action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  prepare_signal_records();
}

int interrupt_requested() {
  if (caught_signal != 0) return caught_signal;
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  if (sigismember(&pending, SIGINT)) return SIGINT;
  if (sigismember(&pending, SIGTERM)) return SIGTERM;
  if (sigismember(&pending, SIGHUP)) return SIGHUP;
  return 0;
}

void end_interrupted(bool greet) {
  const int signal_number = interrupt_requested();
  const char* name = signal_number == SIGTERM   ? "SIGTERM"
                     : signal_number == SIGHUP ? "SIGHUP"
                                               : "SIGINT";
  progress_done();
  close_open_lines();
  run_record.partial = summarise_partial(partial_sources);
  say_partial_results(run_record.partial);
  say(Level::NORMAL,
      "\n\nMeasurement interrupted by %s: no capacity estimate. "
      "Exiting...\n",
      name);
  char reason[64];
  snprintf(reason, sizeof reason, "interrupted by %s", name);
  record_failure(reason);
  if (greet) {
    // A sender waiting for the answer to its last train would take the
    // goodbyes for a wrong answer; an ACK ends its exchange quietly.
    if (sender_awaits_answer()) send_order(proto::ACK, 0);
    send_goodbyes();
  }
  close_session_files();
  const int status = interrupt_status(signal_number);
  // A record that cannot be written is reported on stderr, as a failed log
  // is; the status stays the signal's, which is no success either and
  // tells the shell what ended the run, as the record says.
  write_run_record(status);
  fflush(stdout);
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(status);
}

}  // namespace rcv
