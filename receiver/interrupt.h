// SIGINT, SIGTERM and SIGHUP: the user, a service manager or a dropped
// terminal asks the receiver to stop. The handler only notes the signal;
// the main thread ends the run at the next point where the control
// connection is between two messages, so the sender is told and the log is
// left whole.
#ifndef VANTOREL_RECEIVER_INTERRUPT_H_
#define VANTOREL_RECEIVER_INTERRUPT_H_

#include <csignal>

namespace rcv {

// Installs the handlers (no SA_RESTART, so a blocked wait of the main
// thread returns EINTR). A second signal while the first is being handled
// ends the process at once by the signal's default action.
void install_interrupt_handlers();

// Adds SIGINT, SIGTERM and SIGHUP to set. A train blocks them in both of its
// threads but for the main thread's wait for datagrams, so the watcher
// never takes one.
void add_interrupt_signals(sigset_t& set);

// The signal that asked the run to end (also one still pending because it
// is blocked in this thread), or 0.
int interrupt_requested();

// Ends the run after an interrupt: finishes the lines left open on the log
// and the screen, says that the run was interrupted, ends the sender's
// train exchange with ACK if it awaits an answer, sends CONTINUE_ROUND and
// TERMINATE when greet is set, writes the JSON record and ends by the
// signal itself (the shell sees 128 + its number), whatever output could
// not be written (each failure is reported on stderr).
[[noreturn]] void end_interrupted(bool greet);

// The exit status an interrupt by signal_number ends the run with, as a
// shell reports it.
constexpr int interrupt_status(int signal_number) {
  return 128 + signal_number;
}

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_INTERRUPT_H_
