// The start of each receiver's run: its connection is accepted, it is
// greeted on the screen and in the log, and its ten round-trip probes are
// echoed.
#ifndef VANTOREL_SENDER_GREETING_H_
#define VANTOREL_SENDER_GREETING_H_

#include <cstdint>

#include "common/address.h"
#include "sender/state.h"

namespace snd {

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

// Reads ten control messages from ctrl_fd and writes each word straight
// back; a failed read, or a receiver silent for st.idle_limit_ms, is
// echoed as FF FF FF FF. A failed write exits 255 unless st is iterative;
// then the result is false and the receiver's run is over.
bool echo_probes(const SenderState& st, int ctrl_fd);

}  // namespace snd

#endif  // VANTOREL_SENDER_GREETING_H_
