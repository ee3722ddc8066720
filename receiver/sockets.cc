#include "receiver/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/address.h"
#include "common/ctrl_io.h"
#include "common/failure.h"
#include "common/limits.h"
#include "common/protocol.h"
#include "receiver/probe_filter.h"
#include "receiver/run_record.h"
#include "receiver/state.h"
#include "receiver/train.h"

namespace rcv {

using proto::fail_call;

// The UDP socket of one family, bound to the probe port on every local
// address of that family. IPv6 alone on an IPv6 socket: an IPv4 socket of
// another program on the same port must not be taken for ours.
static void open_udp_socket(int family) {
  const bool v6 = family == AF_INET6;
  sock_udp = socket(family, SOCK_DGRAM, 0);
  if (sock_udp < 0) {
    fail_call(v6 ? "socket(AF_INET6,SOCK_DGRAM):" : "socket(AF_INET,SOCK_DGRAM):");
  }
  if (v6) {
    const int on = 1;
    setsockopt(sock_udp, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  const proto::SocketAddress local =
      proto::with_port(proto::any_address(family), proto::PROBE_PORT);
  if (bind(sock_udp, reinterpret_cast<const sockaddr*>(&local.storage),
           local.length) < 0) {
    fail_call("bind(sock_udp):");
  }
  const int rcvbuf = proto::PROBE_SOCKET_BUFFER_BYTES;
  if (setsockopt(sock_udp, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) <
      0) {
    fail_call("setsockopt(sock_udp,SOL_SOCKET,SO_RCVBUF):");
  }
  // Long before the first train: stamps of datagrams that arrive soon after
  // a process first enables them can be off.
  enable_receive_timestamps(sock_udp);
}

// Connects sock_tcp, of the address's family, to the sender. Returns false
// when the connect fails and keep_trying is set; otherwise a failure ends
// the process.
static bool connect_control(const proto::SocketAddress& sender,
                            bool keep_trying) {
  const bool v6 = sender.storage.ss_family == AF_INET6;
  sock_tcp = socket(sender.storage.ss_family, SOCK_STREAM, 0);
  if (sock_tcp < 0) {
    fail_call(v6 ? "socket(AF_INET6, SOCK_STREAM):"
                 : "socket(AF_INET, SOCK_STREAM):");
  }
  const int on = 1;
  if (setsockopt(sock_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
    fail_call("setsockopt(sock_tcp,SOL_SOCKET,SO_REUSEADDR):");
  }
  proto::watch_for_dead_peer(sock_tcp);
  proto::send_without_delay(sock_tcp);
  if (connect(sock_tcp, reinterpret_cast<const sockaddr*>(&sender.storage),
              sender.length) == 0) {
    return true;
  }
  if (!keep_trying) fail_call("Make sure that vantorel_snd runs at sender:");
  close(sock_tcp);
  sock_tcp = -1;
  return false;
}

// Both ends of the control connection, in text, for the run record.
static void record_addresses() {
  proto::SocketAddress peer;
  peer.length = sizeof peer.storage;
  if (getpeername(sock_tcp, reinterpret_cast<sockaddr*>(&peer.storage),
                  &peer.length) == 0) {
    proto::address_text(peer, run_record.sender_address);
  }
  proto::SocketAddress local;
  local.length = sizeof local.storage;
  if (getsockname(sock_tcp, reinterpret_cast<sockaddr*>(&local.storage),
                  &local.length) == 0) {
    proto::address_text(local, run_record.local_address);
  }
  // IPv6 and UDP headers take 48 bytes, IPv4 and UDP 28.
  run_record.header_bytes =
      proto::unmap_ipv4(peer).storage.ss_family == AF_INET6 ? 48 : 28;
}

// Probes count only from the host this connection goes to.
static void expect_probes_from_peer() {
  proto::SocketAddress peer;
  peer.length = sizeof peer.storage;
  if (getpeername(sock_tcp, reinterpret_cast<sockaddr*>(&peer.storage),
                  &peer.length) == 0) {
    probe_filter.source = proto::unmap_ipv4(peer);
  }
}

void open_sockets(const SenderAddresses& sender) {
  for (int i = 0; i < sender.count; ++i) {
    const bool last = i + 1 == sender.count;
    // Probes come in the family of the control connection, so the probe
    // socket is of the family of the address being tried.
    open_udp_socket(sender.at[i].storage.ss_family);
    if (connect_control(proto::with_port(sender.at[i], proto::CONTROL_PORT),
                        !last)) {
      record_addresses();
      expect_probes_from_peer();
      return;
    }
    close(sock_udp);
    sock_udp = -1;
  }
}

}  // namespace rcv
