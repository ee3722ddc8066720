/*
 * Opens the TCP control and UDP probe sockets of the peer, waits for another program to start
 * listening, and moves single control words over a connected socket. Set-up calls that cannot go
 * on exit through fail(), while waits and word transfers report failure to the caller, who decides
 * what it means. The two waiting functions poll against a monotonic deadline with the same retry
 * interval. Every descriptor returned belongs to the caller.
 */
#include "tests/peer/net.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/protocol.h"
#include "tests/peer/pacing.h"

namespace peer {

// Room for a 1000-packet train of 16384-byte probes, which loopback hands
// over faster than any reader drains it.
constexpr int PROBE_RCVBUF_BYTES = 64 * 1024 * 1024;
// Longer than the spin distance of wait_until_usec, so a retry sleeps about 4000 of these 5000
// microseconds and spins only for the rest.
constexpr int64_t RETRY_USEC = 5000;

// perror reads errno, so call this straight after the failing call, with nothing between that
// could change it.
[[noreturn]] static void fail(const char* label) {
  perror(label);
  exit(PEER_FAILED);
}

int listen_control() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("vantorel_peer: socket(tcp)");
  const int one = 1;
  // Must come before bind: without it, connections of an earlier run still in TIME_WAIT can make
  // the bind fail with the port in use.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) fail("vantorel_peer: SO_REUSEADDR");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(proto::CONTROL_PORT);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) fail("vantorel_peer: bind(tcp)");
  if (listen(fd, 1) < 0) fail("vantorel_peer: listen");
  return fd;
}

// Blocks without a time limit until a client connects. The listener stays open and remains the
// caller's to close.
int accept_control(int listener, sockaddr_in& from) {
  socklen_t len = sizeof from;
  const int fd = accept(listener, reinterpret_cast<sockaddr*>(&from), &len);
  if (fd < 0) fail("vantorel_peer: accept");
  return fd;
}

// Only a refused connection is retried; any other error returns -1 at once, however much of
// wait_ms is left. The deadline is checked after an attempt, so at least one is made even with a
// wait of 0.
int connect_control(const char* address, int wait_ms) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(proto::CONTROL_PORT);
  if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
    fprintf(stderr, "vantorel_peer: bad address %s\n", address);
    exit(PEER_FAILED);
  }
  const int64_t deadline = monotonic_usec() + static_cast<int64_t>(wait_ms) * 1000;
  for (;;) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("vantorel_peer: socket(tcp)");
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    // close may overwrite errno, so the reason for the failure is saved first. Each attempt gets a
    // new socket because the state of one whose connect failed is not portable.
    const int err = errno;
    close(fd);
    if (err != ECONNREFUSED || monotonic_usec() > deadline) return -1;
    wait_until_usec(monotonic_usec() + RETRY_USEC);
  }
}

int bind_probe_socket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) fail("vantorel_peer: socket(udp)");
  // The forced size needs root; the plain one is capped by the system.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &PROBE_RCVBUF_BYTES, sizeof PROBE_RCVBUF_BYTES) < 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &PROBE_RCVBUF_BYTES, sizeof PROBE_RCVBUF_BYTES);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(proto::PROBE_PORT);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) fail("vantorel_peer: bind(udp)");
  return fd;
}

// With no bind, the system picks the source port at the first send. The forced buffer size is
// tried first, and the plain option is the fallback without the privilege.
int probe_send_socket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) fail("vantorel_peer: socket(udp)");
  const int size = 4 * 1024 * 1024;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) < 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return fd;
}

// /proc/net/tcp and /proc/net/tcp6 list the sockets of the reader's network
// namespace, one a line: slot, local address:port, remote address:port,
// state (0A listens). A dual-stack listener shows in tcp6 only.
static bool is_listening(uint16_t port) {
  // The scan of a table stops once this is true, so a hit in the first table is not overwritten by
  // lines of the second. A table that cannot be opened is skipped.
  bool found = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = fopen(table, "r");
    if (f == nullptr) continue;
    std::array<char, 512> line{};
    while (!found && fgets(line.data(), line.size(), f) != nullptr) {
      unsigned local_port = 0;
      unsigned state = 0;
      // Starred fields are not counted, so 2 means that both port and state were read; the heading
      // line fails at the slot number and is passed over. Ports are hexadecimal: "0: 0100007F:1F90
      // 00000000:0000 0A" gives port 8080 in state 0x0A. Addresses are matched as digit runs
      // because those in tcp6 are too long for an integer.
      if (sscanf(line.data(),
                 " %*u: %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x", &local_port,
                 &state) == 2)
        found = local_port == port && state == 0x0A;
    }
    fclose(f);
  }
  return found;
}

// Looks at the socket tables instead of connecting, so the listening program sees no extra
// connection from the wait.
bool await_listen(uint16_t port, int wait_ms) {
  const int64_t deadline = monotonic_usec() + static_cast<int64_t>(wait_ms) * 1000;
  while (!is_listening(port)) {
    if (monotonic_usec() > deadline) return false;
    wait_until_usec(monotonic_usec() + RETRY_USEC);
  }
  return true;
}

bool send_word(int fd, uint32_t word) {
  const proto::CtrlBytes bytes = proto::encode_ctrl(word);
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// On failure word keeps its former value, so check the result before using it.
bool read_word(int fd, uint32_t& word) {
  proto::CtrlBytes buf{};
  const ssize_t n = read(fd, buf.data(), buf.size());
  if (n != static_cast<ssize_t>(buf.size())) return false;
  word = proto::decode_ctrl(buf);
  return true;
}

}  // namespace peer
