// Ctrl-C and kill at the sender: one line that says so, then the end of the
// process by the signal itself, so that a shell sees 130 or 143.
#ifndef VANTOREL_SENDER_INTERRUPT_H_
#define VANTOREL_SENDER_INTERRUPT_H_

namespace snd {

// Installs the handlers of SIGINT and SIGTERM. The handler writes
// "vantorel_snd: interrupted by SIGINT, exiting" (or SIGTERM) on stderr,
// on a line of its own at a terminal, and ends the process with the
// signal's default action.
void install_interrupt_handlers();

}  // namespace snd

#endif  // VANTOREL_SENDER_INTERRUPT_H_
