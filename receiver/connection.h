// Start-up of a receiver run: files, the sender's address, the sockets and
// the round-trip time.
#ifndef VANTOREL_RECEIVER_CONNECTION_H_
#define VANTOREL_RECEIVER_CONNECTION_H_

#include <netinet/in.h>

#include "receiver/options.h"

namespace rcv {

// Opens the log (and with -N the ULM file) as the options say and writes
// "\n\n" to the log. A file that cannot be opened is reported on stderr
// with its name and ends the process with status 255.
void open_files(const ReceiverOptions& options);

// Looks name up as a host name, else as a dotted IPv4 address. Returns
// false when it is neither. A dotted address whose reverse lookup finds
// nothing is used as it stands.
bool resolve_sender(const char* name, in_addr& address);

// Writes every argument followed by one blank, then a newline, to the log.
void echo_command_line(int argc, char** argv);

// The normal-level banner that names sender, local host and time.
void print_run_banner();

// Opens sock_udp (port 48698, kernel receive timestamps on) and connects
// sock_tcp to the sender's port 48699. A failed call is reported in perror
// form with its label and ends the process with status 255.
void open_sockets(const in_addr& sender);

// Ten ECHO_PROBE exchanges; the average of the last nine, in milliseconds.
// Prints the round-trip line at normal level.
double measure_rtt();

// The average round-trip time of nine exchanges of whole microseconds,
// summed in 32 bits as the line reports it.
double average_rtt_ms(const int32_t (&rtt_usec)[9]);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_CONNECTION_H_
