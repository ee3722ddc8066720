#include "sender/greeting.h"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <ctime>

#include "common/ctrl_io.h"
#include "common/failure.h"
#include "common/protocol.h"
#include "sender/output.h"
#include "sender/receiver_io.h"

namespace snd {

constexpr int ECHO_COUNT = 10;

int accept_receiver(const SenderState& st, proto::SocketAddress& peer) {
  say(st, LineKind::NORMAL,
      "\n\nWaiting for receiver to establish control stream => ");
  flush_screen(st);
  peer.length = sizeof peer.storage;
  const int fd = accept(st.sock_tcp,
                        reinterpret_cast<sockaddr*>(&peer.storage),
                        &peer.length);
  if (fd < 0) proto::fail_call("accept(sock_tcp):");
  proto::watch_for_dead_peer(fd);
  proto::send_without_delay(fd);
  say(st, LineKind::NORMAL, "OK\n");
  return fd;
}

proto::SocketAddress greet_receiver(const SenderState& st,
                                    const proto::SocketAddress& peer,
                                    uint16_t probe_port) {
  const time_t now = time(nullptr);
  // An IPv4 receiver is looked up, and probed, as plain IPv4, whichever
  // socket it came through.
  const proto::SocketAddress plain = proto::unmap_ipv4(peer);
  std::array<char, NI_MAXHOST> name{};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&plain.storage),
                  plain.length, name.data(), name.size(), nullptr, 0,
                  NI_NAMEREQD) == 0) {
    say(st, LineKind::NORMAL, "Receiver %s starts measurements on %s",
        name.data(), ctime(&now));
  } else {
    say(st, LineKind::NORMAL, "Unknown receiver starts measurements on %s",
        ctime(&now));
  }
  return proto::with_port(plain, probe_port);
}

bool echo_probes(const SenderState& st, int ctrl_fd) {
  // The codes are not looked at: the receiver only times the round trips.
  proto::CtrlBytes buf{};
  for (int i = 0; i < ECHO_COUNT; ++i) {
    const uint32_t word = recv_from_receiver(st, ctrl_fd, buf);
    if (!send_to_receiver(st, ctrl_fd, word)) return false;
  }
  return true;
}

}  // namespace snd
