// Start-up of vantorel_snd and the greeting of each receiver: options, log
// file, sockets, timer calibration, accept, the ten echoes and the payload.
#ifndef VANTOREL_SENDER_SETUP_H_
#define VANTOREL_SENDER_SETUP_H_

#include <netinet/in.h>

#include <cstdint>
#include <span>

#include "common/address.h"
#include "common/protocol.h"
#include "sender/state.h"

namespace snd {

// Parses argv with the option string "ivhHqo:" into the output flags,
// iterative and log_name of st. Prints the options text for -h/-H, the
// option parser's diagnostics, and a message for an -o name longer than
// NAME_BYTES - 1, all on stderr. Returns false when a usage error was
// counted; st may then be partly set. Restarts the option parser, so it can
// be called more than once in a process.
bool parse_options(int argc, char** argv, SenderState& st);

// parse_options, and on a usage error the usage line on stderr and exit 255.
void parse_command_line(int argc, char** argv, SenderState& st);

// With a log name, opens it with mode "w" and writes "\n\n". A file that
// cannot be opened is reported as "<name>: <reason>" on stderr and ends the
// program with status 255.
void open_log(SenderState& st);

// Opens sock_tcp (listening on the control port, all addresses: IPv6 and
// IPv4 on one socket, or IPv4 alone where the system has no IPv6) and the
// probe sockets sock_udp (IPv4) and sock_udp6 (IPv6, when there is IPv6),
// each on port 0 with a large send buffer. Any failure of an IPv4 call,
// and of an IPv6 one on a system that has IPv6, is reported in perror form
// with a label naming the call and socket, and exits 255.
void open_sockets(SenderState& st);

// The timer mode for ten 0.5 s select() waits that took elapsed_usec:
// select mode strictly inside (2.5 s, 7.5 s), sleep mode otherwise.
TimerMode timer_mode_for(double elapsed_usec);

// Times ten 0.5 s select() waits (about five seconds) and returns the mode.
TimerMode calibrate_timer();

// Writes the waiting line, flushes the screen, accepts one receiver on
// sock_tcp and writes "OK\n". Returns the control connection; stores the
// peer's address in peer. A failed accept is reported and exits 255.
int accept_receiver(const SenderState& st, proto::SocketAddress& peer);

// Writes the greeting line for the receiver at peer, with the local time.
// Returns the address probes go to: the peer's address in its own family
// (an IPv4 peer seen through the IPv6 socket as plain IPv4) with
// probe_port (proto::PROBE_PORT, except in tests).
proto::SocketAddress greet_receiver(const SenderState& st,
                                    const proto::SocketAddress& peer,
                                    uint16_t probe_port);

// The probe socket for a receiver at this address: sock_udp6 for IPv6,
// sock_udp otherwise.
int probe_socket_for(const SenderState& st, const proto::SocketAddress& to);

// Reads ten control messages from ctrl_fd and writes each word straight
// back; a failed read, or a receiver silent for st.idle_limit_ms, is
// echoed as FF FF FF FF. A failed write exits 255 unless st is iterative;
// then the result is false and the receiver's run is over.
bool echo_probes(const SenderState& st, int ctrl_fd);

}  // namespace snd

#endif  // VANTOREL_SENDER_SETUP_H_
