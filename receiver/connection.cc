#include "receiver/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "receiver/output.h"
#include "receiver/session.h"
#include "receiver/state.h"
#include "receiver/train.h"

namespace rcv {

constexpr int UDP_RCVBUF_BYTES = 212536;

[[noreturn]] static void fail_call(const char* label) {
  perror(label);
  exit(-1);
}

static FILE* open_or_exit(const char* name, const char* mode,
                          const char* what) {
  FILE* file = fopen(name, mode);
  if (file == nullptr) {
    fprintf(stderr, "vantorel_rcv: cannot open %s '%s': %s\n", what, name,
            strerror(errno));
    exit(-1);
  }
  return file;
}

void open_files(const ReceiverOptions& options) {
  if (options.log_named) {
    log_file = open_or_exit(options.file_name.data(),
                            options.log_append ? "a" : "w", "log file");
  } else {
    log_file = open_or_exit("vantorel.output", "a", "log file");
  }
  fputs("\n\n", log_file);
  fflush(log_file);
  if (options.ulm_requested) {
    ulm_file = open_or_exit(options.file_name.data(), "a", "ULM file");
  }
}

bool resolve_sender(const char* name, in_addr& address) {
  if (const hostent* host = gethostbyname(name);
      host != nullptr && host->h_addrtype == AF_INET &&
      host->h_addr_list[0] != nullptr) {
    memcpy(&address, host->h_addr_list[0], sizeof(address));
    return true;
  }
  in_addr converted{};
  if (inet_aton(name, &converted) == 0) return false;
  const hostent* host = gethostbyaddr(&converted, sizeof(converted), AF_INET);
  if (host != nullptr && host->h_addr_list[0] != nullptr) {
    memcpy(&address, host->h_addr_list[0], sizeof(address));
  } else {
    // The address itself is all the connection needs.
    address = converted;
  }
  return true;
}

void echo_command_line(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) fprintf(log_file, "%s ", argv[i]);
  fputs("\n", log_file);
  fflush(log_file);
}

void print_run_banner() {
  const time_t now = time(nullptr);
  char local_name[257] = {};
  gethostname(local_name, 256);
  say(Level::NORMAL, "\tvantorel run from %s to %s on %s", sender_name.data(),
      local_name, ctime(&now));
}

void open_sockets(const in_addr& sender) {
  sock_udp = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock_udp < 0) fail_call("socket(AF_INET,SOCK_DGRAM):");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(proto::PROBE_PORT);
  if (bind(sock_udp, reinterpret_cast<const sockaddr*>(&local),
           sizeof(local)) < 0) {
    fail_call("bind(sock_udp):");
  }
  const int rcvbuf = UDP_RCVBUF_BYTES;
  if (setsockopt(sock_udp, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) <
      0) {
    fail_call("setsockopt(sock_udp,SOL_SOCKET,SO_RCVBUF):");
  }
  // Long before the first train: stamps of datagrams that arrive soon after
  // a process first enables them can be off.
  enable_receive_timestamps(sock_udp);

  sock_tcp = socket(AF_INET, SOCK_STREAM, 0);
  if (sock_tcp < 0) fail_call("socket(AF_INET, SOCK_STREAM):");
  const int on = 1;
  if (setsockopt(sock_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
    fail_call("setsockopt(sock_tcp,SOL_SOCKET,SO_REUSEADDR):");
  }
  proto::watch_for_dead_peer(sock_tcp);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr = sender;
  remote.sin_port = htons(proto::CONTROL_PORT);
  if (connect(sock_tcp, reinterpret_cast<const sockaddr*>(&remote),
              sizeof(remote)) < 0) {
    fail_call("Make sure that vantorel_snd runs at sender:");
  }
}

double average_rtt_ms(const int32_t (&rtt_usec)[9]) {
  int32_t sum = 0;
  for (const int32_t usec : rtt_usec) sum += usec;
  return sum / 9000.0;
}

double measure_rtt() {
  proto::CtrlBytes reply{};
  // The first exchange warms up both ends and is not counted.
  send_order(proto::ECHO_PROBE, 0);
  recv_ctrl_msg(reply);
  int32_t rtt_usec[9] = {};
  for (int32_t& usec : rtt_usec) {
    const proto::Timestamp before = proto::time_of_day();
    send_order(proto::ECHO_PROBE, 0);
    recv_ctrl_msg(reply);
    const proto::Timestamp after = proto::time_of_day();
    usec = static_cast<int32_t>(proto::time_diff_usec(before, after));
  }
  const double rtt_ms = average_rtt_ms(rtt_usec);
  say(Level::NORMAL, "\t--> Average round-trip time: %.1fms\n\n", rtt_ms);
  return rtt_ms;
}

}  // namespace rcv
