// Which datagrams on the probe port may be probes at all: those of the host
// the control connection goes to, of the packet size it was last told to
// send. Everything else (a third host's datagrams, forged copies of a train
// in another size) is read and dropped before the acceptance rules see it.
#ifndef VANTOREL_RECEIVER_PROBE_FILTER_H_
#define VANTOREL_RECEIVER_PROBE_FILTER_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "common/address.h"

namespace rcv {

struct ProbeFilter {
  // The sender's address, either family (IPv4-mapped ones as plain IPv4);
  // empty (before the connection is set up) takes datagrams from anywhere.
  // The sender's probe socket is bound to a port it does not tell: see
  // probe_port.
  proto::SocketAddress source;
  // Payload bytes of the last SET_PACKET_SIZE written; 0 before the first,
  // and a value the sender cannot send as it stands, take any length.
  int32_t packet_size = 0;
  // The source port of the sender's probes, in host order, learnt from the
  // first packet 0 of the run; 0 until then. A sender binds its probe
  // socket once, so every probe of a run comes from this port.
  uint16_t probe_port = 0;
};

// The run's filter: its source is set when the control connection is
// made, its size by every order the main thread writes. The main thread
// alone reads and writes it.
extern ProbeFilter probe_filter;

// True when a datagram of length bytes (its whole length, before any
// truncation by the read) that came from `from` (from_len bytes of
// address, as the receive call filled them) may be a probe.
bool is_sender_probe(const ProbeFilter& filter, const sockaddr_storage& from,
                     socklen_t from_len, size_t length);

// True when a datagram that came from `from` was sent from the sender's
// probe port. Before that port is known every port is taken, and with
// learn set (the datagram is the first packet 0 of the run) the port is
// learnt from it. What this leaves a process on the sender's host that
// sends from a port of its own: it cannot set a figure, only disturb the
// trains until the run ends.
bool from_sender_port(ProbeFilter& filter, const sockaddr_storage& from,
                      socklen_t from_len, bool learn);

// Largest ordered size whose probes must have it exactly: one read of
// the receive loop holds such a probe whole. Larger probes are read
// truncated, and their length is not held against them.
constexpr int32_t MAX_CHECKED_PROBE_BYTES = 1500;

// Takes note of a control word about to be written: SET_PACKET_SIZE
// changes the size every probe must have.
void note_order(ProbeFilter& filter, uint32_t word);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PROBE_FILTER_H_
