#include "receiver/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/ctrl_io.h"
#include "common/failure.h"
#include "common/limits.h"
#include "common/protocol.h"
#include "receiver/interrupt.h"
#include "receiver/file_faults.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/probe_filter.h"
#include "receiver/session.h"
#include "receiver/state.h"
#include "receiver/train.h"

namespace rcv {

// An echo not answered within this time is not the path's round trip: the
// sender is busy with another run.
constexpr int BUSY_SENDER_NOTICE_MS = 3000;
// The log in the current directory when neither -o nor -O names one.
constexpr const char* DEFAULT_LOG_NAME = "vantorel.output";

using proto::fail_call;

static FILE* open_or_exit(const char* name, const char* mode,
                          const char* what) {
  FILE* file = fopen(name, mode);
  if (file == nullptr) {
    proto::fail_with("vantorel_rcv: cannot open %s '%s': %s\n", what, name,
                     strerror(errno));
  }
  return file;
}

// The default log is opened where the user happens to be, so a link
// planted there (by another user, in a shared directory) must not make the
// run append to the link's target; a name given with -o or -O is the
// user's own choice and is followed.
static FILE* open_default_log(const char* name) {
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    if (error == ELOOP) {
      proto::fail_with(
          "vantorel_rcv: cannot open log file '%s': it is a symbolic "
          "link, which is not followed (name a log with -o or -O)\n",
          name);
    }
    proto::fail_with("vantorel_rcv: cannot open log file '%s': %s\n", name,
                     strerror(error));
  }
  return file;
}

void open_files(const ReceiverOptions& options) {
  const char* log_name =
      options.log_named ? options.file_name.data() : DEFAULT_LOG_NAME;
  if (options.log_named) {
    log_file = open_or_exit(log_name, options.log_append ? "a" : "w",
                            "log file");
  } else {
    log_file = open_default_log(log_name);
  }
  name_output_files(log_name,
                    options.ulm_requested ? options.file_name.data() : nullptr);
  const bool put = fputs("\n\n", log_file) != EOF;
  check_write(log_file, fflush(log_file) == 0 && put);
  if (options.ulm_requested) {
    ulm_file = open_or_exit(options.file_name.data(), "a", "ULM file");
  }
}

bool resolve_sender(const char* name, SenderAddresses& addresses) {
  addresses.count = 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  char port[8];
  snprintf(port, sizeof port, "%u", unsigned{proto::CONTROL_PORT});
  if (getaddrinfo(name, port, &hints, &found) != 0) return false;
  for (const addrinfo* a = found;
       a != nullptr && addresses.count < MAX_SENDER_ADDRESSES; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    addresses.at[addresses.count++] =
        proto::socket_address(a->ai_addr, a->ai_addrlen);
  }
  freeaddrinfo(found);
  return addresses.count > 0;
}

void echo_command_line(int argc, char** argv) {
  bool ok = true;
  for (int i = 0; i < argc; ++i) ok = fprintf(log_file, "%s ", argv[i]) >= 0 && ok;
  ok = fputs("\n", log_file) != EOF && ok;
  check_write(log_file, fflush(log_file) == 0 && ok);
}

void print_run_banner() {
  const time_t now = time(nullptr);
  char local_name[257] = {};
  gethostname(local_name, 256);
  say(Level::NORMAL, "\tvantorel run from %s to %s on %s", sender_name.data(),
      local_name, ctime(&now));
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
  proto::SocketAddress local;
  if (v6) {
    const int on = 1;
    setsockopt(sock_udp, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    local = proto::socket_address(reinterpret_cast<const sockaddr*>(&any),
                                  sizeof any);
  } else {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    local = proto::socket_address(reinterpret_cast<const sockaddr*>(&any),
                                  sizeof any);
  }
  local = proto::with_port(local, proto::PROBE_PORT);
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

double average_rtt_ms(const int32_t (&rtt_usec)[9]) {
  int32_t sum = 0;
  for (const int32_t usec : rtt_usec) sum += usec;
  return sum / 9000.0;
}

// A sender that is up but stops echoing must not hold the run: every echo
// after the first is waited for this long at most, far above any round
// trip on earth.
constexpr int ECHO_WAIT_MS = 60000;

// Waits until the sender's answer to an echo can be read. The first one
// can be long in coming: a sender that serves another receiver keeps this
// connection in its queue until that run is over, and the user is told so
// once. An interrupt during that wait ends the run at once (the sender has
// not seen this receiver yet); later ones wait for the ten echoes.
static void await_echo(bool first) {
  int timeout_ms = first ? BUSY_SENDER_NOTICE_MS : ECHO_WAIT_MS;
  for (;;) {
    pollfd ready{sock_tcp, POLLIN, 0};
    const int n = poll(&ready, 1, timeout_ms);
    if (n > 0) return;
    if (n < 0 && errno != EINTR) return;  // the read will tell
    if (first && interrupt_requested() != 0) end_interrupted(false);
    if (n == 0 && !first) {
      // The sender has taken this receiver on and answered before: it is
      // up, but silent.
      say(Level::NORMAL, "\n\nNo echo from the sender for %d s. Exiting...\n",
          ECHO_WAIT_MS / 1000);
      record_failure("the sender stopped answering");
      terminate_session(-1);
    }
    if (n == 0) {
      if (normal_output) {
        progress_erase();
        fprintf(stderr,
                "vantorel_rcv: connected to %s, waiting for the sender to "
                "answer (it may be serving another receiver, or starting)\n",
                sender_name.data());
      }
      timeout_ms = -1;
    }
  }
}

// Reads one echo. A sender that is gone ends the run, in words; a message
// cut short is reported and the measurement goes on.
static void read_echo(bool first) {
  await_echo(first);
  proto::CtrlBytes reply{};
  const ssize_t n = read(sock_tcp, reply.data(), reply.size());
  if (n == static_cast<ssize_t>(reply.size())) return;
  if (n > 0) {
    fputs("recv control message failed:\n", stderr);
    return;
  }
  control_connection_lost(n < 0 ? errno : 0);
}

double measure_rtt() {
  // The first exchange warms up both ends and is not counted.
  send_order(proto::ECHO_PROBE, 0);
  read_echo(true);
  int32_t rtt_usec[9] = {};
  for (int32_t& usec : rtt_usec) {
    const proto::Timestamp before = proto::time_of_day();
    send_order(proto::ECHO_PROBE, 0);
    read_echo(false);
    const proto::Timestamp after = proto::time_of_day();
    usec = static_cast<int32_t>(proto::time_diff_usec(before, after));
  }
  const double rtt_ms = average_rtt_ms(rtt_usec);
  say(Level::NORMAL, "\t--> Average round-trip time: %.1fms\n\n", rtt_ms);
  // The sender is about to read orders: it can be told to end cleanly.
  if (interrupt_requested() != 0) end_interrupted(true);
  return rtt_ms;
}

}  // namespace rcv
