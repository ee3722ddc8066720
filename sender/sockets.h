// The sender's sockets, open for its whole life: the listener on the
// control port and one probe socket per address family.
#ifndef VANTOREL_SENDER_SOCKETS_H_
#define VANTOREL_SENDER_SOCKETS_H_

#include "common/address.h"
#include "sender/state.h"

namespace snd {

// Opens sock_tcp (listening on the control port, all addresses: IPv6 and
// IPv4 on one socket, or IPv4 alone where the system has no IPv6) and the
// probe sockets sock_udp (IPv4) and sock_udp6 (IPv6, when there is IPv6),
// each on port 0 with a large send buffer. Any failure of an IPv4 call,
// and of an IPv6 one on a system that has IPv6, is reported in perror form
// with a label naming the call and socket, and exits 255.
void open_sockets(SenderState& st);

// The probe socket for a receiver at this address: sock_udp6 for IPv6,
// sock_udp otherwise.
int probe_socket_for(const SenderState& st, const proto::SocketAddress& to);

}  // namespace snd

#endif  // VANTOREL_SENDER_SOCKETS_H_
