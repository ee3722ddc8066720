#include "sender/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace snd {

// Chosen once, before any signal can come: the handler may only write.
static bool line_start_needed = false;

static void write_text(const char* text) {
  // Nothing to be done about a failed write in a handler that is leaving.
  [[maybe_unused]] const ssize_t written =
      write(STDERR_FILENO, text, strlen(text));
}

static void on_interrupt(int signal_number) {
  // The waiting line ends in "=> " with no newline, and the terminal has
  // just echoed ^C after it.
  if (line_start_needed) write_text("\n");
  write_text(signal_number == SIGINT
                 ? "vantorel_snd: interrupted by SIGINT, exiting\n"
                 : "vantorel_snd: interrupted by SIGTERM, exiting\n");
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_interrupt_handlers() {
  line_start_needed = isatty(STDERR_FILENO) != 0;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // One line even when the other signal follows at once.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace snd
