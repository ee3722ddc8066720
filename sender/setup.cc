#include "sender/setup.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/ctrl_io.h"
#include "common/failure.h"
#include "common/limits.h"
#include "sender/receiver_io.h"

namespace snd {

constexpr int CALIBRATION_WAITS = 10;
constexpr long CALIBRATION_WAIT_USEC = 500000;
constexpr double SELECT_MODE_MIN_USEC = 2500000.0;
constexpr double SELECT_MODE_MAX_USEC = 7500000.0;
constexpr int ECHO_COUNT = 10;

// The labels end in a colon of their own, which perror follows with ": "
// and the reason, as the receiver reports its set-up failures too.
using proto::fail_call;

static void print_options_text() {
  fputs("vantorel_snd options\n", stderr);
  fputs("-i        : iterative mode\n", stderr);
  fputs("-q        : quite mode\n", stderr);
  fputs("-v        : verbose mode\n", stderr);
  fputs("-o <file> : print log in file\n", stderr);
  fputs("-H|-h     : print this help and exit\n", stderr);
}

bool parse_options(int argc, char** argv, SenderState& st) {
  // 0 makes glibc's getopt start afresh, forgetting any earlier parse.
  optind = 0;
  bool usage_error = false;
  int opt = 0;
  while ((opt = getopt(argc, argv, "ivhHqo:")) != -1) {
    switch (opt) {
      case 'i':
        st.iterative = true;
        break;
      case 'v':
        st.verbose_output = true;
        break;
      case 'h':
      case 'H':
        print_options_text();
        usage_error = true;
        break;
      case 'q':
        st.normal_output = false;
        st.verbose_output = false;
        break;
      case 'o':
        // A cut name would log to a file the user never named.
        if (strlen(optarg) >= st.log_name.size()) {
          fprintf(stderr,
                  "vantorel_snd: log file name too long (at most %zu "
                  "characters)\n",
                  st.log_name.size() - 1);
          usage_error = true;
        } else {
          snprintf(st.log_name.data(), st.log_name.size(), "%s", optarg);
        }
        break;
      default:
        usage_error = true;
        break;
    }
  }
  return !usage_error;
}

void parse_command_line(int argc, char** argv, SenderState& st) {
  if (parse_options(argc, argv, st)) return;
  proto::fail_with("usage: vantorel_snd [-i] [-H|-h] [-q|-v] [-o <filename>] \n");
}

void open_log(SenderState& st) {
  if (st.log_name[0] == '\0') return;
  st.log_file = fopen(st.log_name.data(), "w");
  if (st.log_file == nullptr) fail_call(st.log_name.data());
  const bool put = fputs("\n\n", st.log_file) != EOF;
  check_log_write(st, fflush(st.log_file) == 0 && put);
}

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
  proto::SocketAddress any;
  if (v6) {
    const int off = 0;
    setsockopt(st.sock_tcp, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    any = proto::socket_address(reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    any = proto::socket_address(reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  any = proto::with_port(any, proto::CONTROL_PORT);
  if (bind(st.sock_tcp, reinterpret_cast<const sockaddr*>(&any.storage),
           any.length) < 0)
    fail_call("bind(sock_tcp):");
  if (listen(st.sock_tcp, 1) < 0) fail_call("listen(sock_tcp,1):");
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
  proto::SocketAddress any;
  if (v6) {
    const int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    any = proto::socket_address(reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    any = proto::socket_address(reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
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

TimerMode timer_mode_for(double elapsed_usec) {
  if (elapsed_usec > SELECT_MODE_MIN_USEC &&
      elapsed_usec < SELECT_MODE_MAX_USEC)
    return TimerMode::SELECT;
  return TimerMode::SLEEP;
}

TimerMode calibrate_timer() {
  // The results are not examined: a select() that returns at once shortens
  // the total and so selects sleep mode, which is the safe choice.
  const proto::Timestamp start = proto::time_of_day();
  for (int i = 0; i < CALIBRATION_WAITS; ++i) {
    timeval timeout{0, CALIBRATION_WAIT_USEC};  // select may rewrite it
    select(0, nullptr, nullptr, nullptr, &timeout);
  }
  const proto::Timestamp end = proto::time_of_day();
  return timer_mode_for(proto::time_diff_usec(start, end));
}

int accept_receiver(const SenderState& st, proto::SocketAddress& peer) {
  say(st, LineKind::NORMAL,
      "\n\nWaiting for receiver to establish control stream => ");
  flush_screen(st);
  peer.length = sizeof peer.storage;
  const int fd = accept(st.sock_tcp,
                        reinterpret_cast<sockaddr*>(&peer.storage),
                        &peer.length);
  if (fd < 0) fail_call("accept(sock_tcp):");
  proto::watch_for_dead_peer(fd);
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
