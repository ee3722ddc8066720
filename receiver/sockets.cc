#include "receiver/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/address.h"
#include "common/ctrl_io.h"
#include "common/limits.h"
#include "common/protocol.h"
#include "receiver/probe_filter.h"
#include "receiver/run_record.h"
#include "receiver/state.h"
#include "receiver/train.h"

namespace rcv {

// A failed set-up call: the perror report with its label, then, for a
// family this host lacks, a second line that says so. The record keeps
// the last line the user read, without the doubled colon of the label.
[[noreturn]] static void fail_call(const char* label) {
  const int error = errno;
  perror(label);
  std::array<char, 256> reason{};
  if (error == EAFNOSUPPORT) {
    snprintf(reason.data(), reason.size(), "%.*s: %s (%s)",
             static_cast<int>(strcspn(label, "(")), label, strerror(error),
             local_family_advice(error, strstr(label, "INET6") != nullptr));
    fprintf(stderr, "vantorel_rcv: %s\n", reason.data());
  } else {
    snprintf(reason.data(), reason.size(), "%s %s", label, strerror(error));
  }
  record_failure(reason.data());
  exit(-1);
}

const char* local_family_advice(int error, bool v6) {
  switch (error) {
    case EAFNOSUPPORT:
      return v6 ? "this host has no IPv6" : "this host has no IPv4";
    case EADDRNOTAVAIL:
      return v6 ? "this host has no IPv6 address to connect from"
                : "this host has no address to connect from";
    case ENETUNREACH:
      return v6 ? "this host has no IPv6 route to the sender"
                : "this host has no route to the sender";
    default:
      return nullptr;
  }
}

const char* connect_advice(int error, bool v6) {
  const char* local = local_family_advice(error, v6);
  if (local != nullptr) return local;
  switch (error) {
    case ECONNREFUSED:
      return "is vantorel_snd running there?";
    case ETIMEDOUT:
      return "is TCP port 48699 blocked between the hosts?";
    case EHOSTUNREACH:
      return "is the sender's address right and its host up?";
    default:
      return nullptr;
  }
}

void format_connect_failure(const char* name, const char* address, int error,
                            bool v6, std::span<char> text) {
  const char* advice = connect_advice(error, v6);
  const bool same = strcmp(name, address) == 0;
  snprintf(text.data(), text.size(),
           "cannot connect to %s%s%s port %u: %s%s%s%s", name,
           same ? "" : " at ", same ? "" : address,
           unsigned{proto::CONTROL_PORT}, strerror(error),
           advice != nullptr ? " (" : "", advice != nullptr ? advice : "",
           advice != nullptr ? ")" : "");
}

// The last address failed too: the fixed report first, then in words what
// failed and what to do about it.
[[noreturn]] static void fail_connect(const proto::SocketAddress& sender) {
  const int error = errno;
  perror("Make sure that vantorel_snd runs at sender:");
  std::array<char, 64> address{};
  proto::address_text(sender, address);
  std::array<char, 512> text{};
  format_connect_failure(sender_name.data(), address.data(), error,
                         sender.storage.ss_family == AF_INET6, text);
  fprintf(stderr, "vantorel_rcv: %s\n", text.data());
  record_failure(text.data());
  exit(-1);
}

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
  if (!keep_trying) fail_connect(sender);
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

// Once, before the first train: a figure measured to this very host must
// not pass for a network's.
static void note_local_sender() {
  proto::SocketAddress peer;
  peer.length = sizeof peer.storage;
  if (getpeername(sock_tcp, reinterpret_cast<sockaddr*>(&peer.storage),
                  &peer.length) != 0) {
    return;
  }
  run_record.sender_is_local = is_this_host(peer);
  if (!run_record.sender_is_local) return;
  fputs(
      "vantorel_rcv: the sender is this host: the estimate will be the "
      "speed of its memory and kernel, not of a network\n",
      stderr);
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
      note_local_sender();
      return;
    }
    close(sock_udp);
    sock_udp = -1;
  }
}

}  // namespace rcv
