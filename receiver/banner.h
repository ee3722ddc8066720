// The lines that open a run's output, before the first measurement: the
// command line on the log, and the banner that names both hosts and the
// time.
#ifndef VANTOREL_RECEIVER_BANNER_H_
#define VANTOREL_RECEIVER_BANNER_H_

namespace rcv {

// Writes every argument followed by one blank, then a newline, to the log.
void echo_command_line(int argc, char** argv);

// The normal-level banner that names sender, local host and time.
void print_run_banner();

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_BANNER_H_
