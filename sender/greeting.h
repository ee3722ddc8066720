// The start of each receiver's run: its connection is accepted, it is
// greeted on the screen and in the log, and its ten round-trip probes are
// echoed.
#ifndef VANTOREL_SENDER_GREETING_H_
#define VANTOREL_SENDER_GREETING_H_

#include <cstdint>

#include "common/address.h"
#include "sender/state.h"

namespace snd {

// Writes the waiting line, flushes the screen, takes the next receiver (a
// connection held while the last run went on, else one accepted on
// sock_tcp) and writes "OK\n". Connections from outside the --allow
// networks are refused with a line, and ones that send nothing within
// FIRST_MESSAGE_LIMIT_MS of their accept are closed; neither counts as a
// receiver. Returns the control connection; stores the peer's address in
// peer. A failed accept is reported and exits 255.
int accept_receiver(SenderState& st, proto::SocketAddress& peer);

// Writes the greeting line for the receiver at peer, with the local time.
// Returns the address probes go to: the peer's address in its own family
// (an IPv4 peer seen through the IPv6 socket as plain IPv4) with
// probe_port (proto::PROBE_PORT, except in tests).
proto::SocketAddress greet_receiver(const SenderState& st,
                                    const proto::SocketAddress& peer,
                                    uint16_t probe_port);

// Reads ten control messages from ctrl_fd and writes each word straight
// back; a failed read, or a receiver silent for st.idle_limit_ms, is
// echoed as FF FF FF FF. A failed write exits 255 unless st is iterative;
// then the result is false and the receiver's run is over.
bool echo_probes(SenderState& st, int ctrl_fd);

}  // namespace snd

#endif  // VANTOREL_SENDER_GREETING_H_
