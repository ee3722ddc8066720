// Start-up of a receiver run: files, the sender's address, the sockets and
// the round-trip time.
#ifndef VANTOREL_RECEIVER_CONNECTION_H_
#define VANTOREL_RECEIVER_CONNECTION_H_

#include <netinet/in.h>

#include <array>
#include <cstdint>

#include "common/address.h"
#include "receiver/options.h"

namespace rcv {

// Opens the log (and with -N the ULM file) as the options say and writes
// "\n\n" to the log. A file that cannot be opened is reported on stderr
// with its name and ends the process with status 255.
void open_files(const ReceiverOptions& options);

// Addresses a sender name stands for, in the order to try them.
constexpr int MAX_SENDER_ADDRESSES = 8;
struct SenderAddresses {
  std::array<proto::SocketAddress, MAX_SENDER_ADDRESSES> at{};
  int count = 0;
};

// Looks name up (a host name, or numeric IPv4 or IPv6 text) with
// getaddrinfo, either family, the control port set. Returns false when it
// finds nothing.
bool resolve_sender(const char* name, SenderAddresses& addresses);

// Writes every argument followed by one blank, then a newline, to the log.
void echo_command_line(int argc, char** argv);

// The normal-level banner that names sender, local host and time.
void print_run_banner();

// Opens sock_udp (port 48698, kernel receive timestamps on) and connects
// sock_tcp to the sender's port 48699, both of the family of the sender's
// address; with several addresses each is tried in turn until one
// connects. A failed call is reported in perror form with its label and
// ends the process with status 255 (a failed connect only at the last
// address). Notes both ends' addresses in the run record.
void open_sockets(const SenderAddresses& sender);

// Ten ECHO_PROBE exchanges; the average of the last nine, in milliseconds.
// Prints the round-trip line at normal level. When the first answer is
// slow (the sender serves another receiver first), says on stderr, unless
// -q, that it is connected and waiting. A sender that closes the
// connection ends the run (control_connection_lost); an interrupt while it
// waits for the first answer ends it without goodbyes, later ones after
// the ten exchanges.
double measure_rtt();

// The average round-trip time of nine exchanges of whole microseconds,
// summed in 32 bits as the line reports it.
double average_rtt_ms(const int32_t (&rtt_usec)[9]);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_CONNECTION_H_
