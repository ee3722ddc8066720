#include "common/ctrl_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/failure.h"

namespace proto {

void send_ctrl_bytes(int fd, const CtrlBytes& bytes) {
  // MSG_NOSIGNAL: a peer that has gone away must reach the failed-write
  // path below, so the exit status tells what happened. A plain write is
  // the fallback for descriptors that are not sockets (pipes in tests).
  ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data(), bytes.size());
  if (n != static_cast<ssize_t>(bytes.size())) {
    fail_with("send control message failed:\n");
  }
}

void send_ctrl_msg(int fd, uint32_t word) { send_ctrl_bytes(fd, encode_ctrl(word)); }

uint32_t recv_ctrl_msg(int fd, CtrlBytes& buf, bool report_failure) {
  const ssize_t n = read(fd, buf.data(), buf.size());
  if (n != static_cast<ssize_t>(buf.size())) {
    if (report_failure) fputs("recv control message failed:\n", stderr);
    return CTRL_READ_FAILED;
  }
  return decode_ctrl(buf);
}

bool peer_gone(int fd) {
  uint8_t byte = 0;
  const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void watch_for_dead_peer(int fd) {
  const int on = 1;
  const int idle_sec = 10;
  const int interval_sec = 5;
  const int probes = 4;
  const unsigned user_timeout_msec = 30000;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_sec, sizeof(idle_sec));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_sec,
             sizeof(interval_sec));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_msec,
             sizeof(user_timeout_msec));
}

void send_without_delay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace proto
