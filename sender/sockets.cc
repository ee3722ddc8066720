#include "sender/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/address.h"
#include "common/failure.h"
#include "common/limits.h"
#include "common/protocol.h"

namespace snd {

// The labels end in a colon of their own, which perror follows with ": "
// and the reason, as the receiver reports its set-up failures too.
using proto::fail_call;

// The control port on every local address. One IPv6 socket that also
// takes IPv4 connections (they show as IPv4-mapped addresses) serves both
// families; a system without IPv6 gets the IPv4 socket alone.
static void open_listening_socket(SenderState& st) {
  st.sock_tcp = socket(AF_INET6, SOCK_STREAM, 0);
  const bool v6 = st.sock_tcp >= 0;
  if (!v6) st.sock_tcp = socket(AF_INET, SOCK_STREAM, 0);
  if (st.sock_tcp < 0) fail_call("socket(AF_INET,SOCK_STREAM,0):");
  const int on = 1;
  if (setsockopt(st.sock_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
    fail_call("setsockopt(SOL_SOCKET,SO_REUSEADDR):");
  if (v6) {
    const int off = 0;
    setsockopt(st.sock_tcp, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  const proto::SocketAddress any = proto::with_port(
      proto::any_address(v6 ? AF_INET6 : AF_INET), proto::CONTROL_PORT);
  if (bind(st.sock_tcp, reinterpret_cast<const sockaddr*>(&any.storage),
           any.length) < 0) {
    const int error = errno;
    perror("bind(sock_tcp):");
    // The system's text alone names neither the program nor the port.
    if (error == EADDRINUSE) {
      fprintf(stderr,
              "vantorel_snd: TCP port %d is in use (is another vantorel_snd "
              "running?)\n",
              proto::CONTROL_PORT);
    }
    exit(-1);
  }
  if (listen(st.sock_tcp, 1) < 0) fail_call("listen(sock_tcp,1):");
  // Connections are taken as they come, during runs too, and a wait for
  // one polls first: a connection gone before accept() must not block it.
  fcntl(st.sock_tcp, F_SETFL, fcntl(st.sock_tcp, F_GETFL) | O_NONBLOCK);
}

// A probe socket of one family on port 0 with the large send buffer.
// Returns -1 for IPv6 on a system without it.
static int open_probe_socket(int family) {
  const bool v6 = family == AF_INET6;
  const int fd = socket(family, SOCK_DGRAM, 0);
  if (fd < 0) {
    if (v6) return -1;
    fail_call("socket(AF_INET,SOCK_DGRAM,0):");
  }
  if (v6) {
    const int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  const proto::SocketAddress any = proto::any_address(family);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any.storage), any.length) <
      0)
    fail_call("bind(sock_udp):");
  const int send_buffer = proto::PROBE_SOCKET_BUFFER_BYTES;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer) <
      0)
    fail_call("setsockopt(SOL_SOCKET,SO_SNDBUF):");
  return fd;
}

void open_sockets(SenderState& st) {
  open_listening_socket(st);
  st.sock_udp = open_probe_socket(AF_INET);
  st.sock_udp6 = open_probe_socket(AF_INET6);
}

int probe_socket_for(const SenderState& st, const proto::SocketAddress& to) {
  return to.storage.ss_family == AF_INET6 ? st.sock_udp6 : st.sock_udp;
}

}  // namespace snd
