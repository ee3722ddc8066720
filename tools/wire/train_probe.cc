// vantorel_train_probe: back-to-back UDP trains and their kernel-stamped
// arrival times, to measure what rate an emulated link really gives.
//
//   vantorel_train_probe send ADDR PORT TRAINS LENGTH SIZE PAUSE_MS
//   vantorel_train_probe recv PORT TRAINS LENGTH SIZE SECONDS
//
// send: TRAINS trains of LENGTH datagrams of SIZE payload bytes, each train
// in one sendmmsg call, PAUSE_MS after the one before. recv: stamps each datagram in the
// kernel (nanoseconds) and, for every train that arrived whole and in
// order, takes the rate over packets 1 to LENGTH-1 in Mbit/s of IP bytes
// (SIZE + 28 per packet); prints "trains=K median_mbps=M min_mbps=A
// max_mbps=B" once the last train is in (or a second after its first
// packet) or after SECONDS, whichever comes first.
// Exit status 0, 1 when no train arrived whole, 255 on a usage or set-up
// error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace wire {
namespace {

constexpr int32_t MAX_LENGTH = 1000;
constexpr int32_t MAX_SIZE = 1472;
constexpr int32_t MIN_SIZE = 8;  // train number and index
constexpr int32_t IP_UDP_HEADER_BYTES = 28;

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: vantorel_train_probe send ADDR PORT TRAINS LENGTH SIZE PAUSE_MS\n"
          "       vantorel_train_probe recv PORT TRAINS LENGTH SIZE SECONDS\n");
  exit(255);
}

[[noreturn]] void fail(const char* what) {
  perror(what);
  exit(255);
}

int32_t read_int(const char* text, int32_t low, int32_t high) {
  const std::string_view s(text);
  int32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < low ||
      v > high) {
    usage();
  }
  return v;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int send_trains(const char* addr, int32_t port, int32_t trains, int32_t length,
                int32_t size, int32_t pause_ms) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) fail("socket");
  int buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, addr, &to.sin_addr) != 1) usage();
  std::vector<std::array<uint8_t, MAX_SIZE>> packets(
      static_cast<size_t>(length));
  std::vector<iovec> iov(static_cast<size_t>(length));
  std::vector<mmsghdr> msgs(static_cast<size_t>(length));
  for (int32_t t = 0; t < trains; ++t) {
    for (int32_t k = 0; k < length; ++k) {
      const size_t i = static_cast<size_t>(k);
      put_be32(packets[i].data(), static_cast<uint32_t>(t));
      put_be32(packets[i].data() + 4, static_cast<uint32_t>(k));
      iov[i] = iovec{packets[i].data(), static_cast<size_t>(size)};
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &to;
      msgs[i].msg_hdr.msg_namelen = sizeof to;
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int32_t done = 0;
    while (done < length) {
      const int n = sendmmsg(fd, msgs.data() + done,
                             static_cast<unsigned>(length - done), 0);
      if (n <= 0) fail("sendmmsg");
      done += n;
    }
    const timespec pause{pause_ms / 1000, (pause_ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
  }
  close(fd);
  return 0;
}

int64_t stamp_of(msghdr& m) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
      timespec ts{};
      memcpy(&ts, CMSG_DATA(c), sizeof ts);
      return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
  }
  return -1;
}

int receive_trains(int32_t port, int32_t trains, int32_t length, int32_t size,
                   int32_t seconds) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) fail("socket");
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) < 0)
    fail("setsockopt(SO_TIMESTAMPNS)");
  int buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) < 0) fail("bind");
  printf("listening\n");
  fflush(stdout);
  std::vector<int64_t> at(static_cast<size_t>(length), -1);
  std::vector<double> rates;
  int32_t current = -1;
  int32_t expected = 0;
  const double bits = static_cast<double>(length - 2) *
                      (size + IP_UDP_HEADER_BYTES) * 8.0;
  const int64_t end = now_ns() + static_cast<int64_t>(seconds) * 1000000000;
  int32_t seen = 0;
  for (;;) {
    if (seen == trains && expected == length) break;
    const int64_t left_ms = (end - now_ns()) / 1000000;
    if (left_ms <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left_ms, 1000))) <= 0) {
      // The last train lost its tail: a second of silence ends the wait.
      if (seen == trains) break;
      continue;
    }
    std::array<uint8_t, MAX_SIZE> buf{};
    alignas(cmsghdr) std::array<uint8_t, 256> control{};
    iovec iov{buf.data(), buf.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    const ssize_t got = recvmsg(fd, &m, 0);
    if (got < MIN_SIZE) continue;
    const int32_t train = static_cast<int32_t>(get_be32(buf.data()));
    const int32_t index = static_cast<int32_t>(get_be32(buf.data() + 4));
    if (train != current) {
      current = train;
      expected = 0;
      ++seen;
    }
    if (index != expected || index >= length) continue;
    at[static_cast<size_t>(index)] = stamp_of(m);
    ++expected;
    if (expected == length && at[1] > 0 && at[length - 1] > at[1]) {
      rates.push_back(bits * 1000.0 /
                      static_cast<double>(at[static_cast<size_t>(length - 1)] -
                                          at[1]));
    }
  }
  close(fd);
  if (rates.empty()) {
    printf("trains=0\n");
    return 1;
  }
  std::sort(rates.begin(), rates.end());
  printf("trains=%zu median_mbps=%.3f min_mbps=%.3f max_mbps=%.3f\n",
         rates.size(), rates[rates.size() / 2], rates.front(), rates.back());
  return 0;
}

}  // namespace
}  // namespace wire

int main(int argc, char** argv) {
  if (argc == 8 && std::string_view(argv[1]) == "send") {
    return wire::send_trains(argv[2], wire::read_int(argv[3], 1, 65535),
                             wire::read_int(argv[4], 1, 100000),
                             wire::read_int(argv[5], 3, wire::MAX_LENGTH),
                             wire::read_int(argv[6], wire::MIN_SIZE,
                                            wire::MAX_SIZE),
                             wire::read_int(argv[7], 0, 60000));
  }
  if (argc == 7 && std::string_view(argv[1]) == "recv") {
    return wire::receive_trains(wire::read_int(argv[2], 1, 65535),
                                wire::read_int(argv[3], 1, 100000),
                                wire::read_int(argv[4], 3, wire::MAX_LENGTH),
                                wire::read_int(argv[5], wire::MIN_SIZE,
                                               wire::MAX_SIZE),
                                wire::read_int(argv[6], 1, 3600));
  }
  wire::usage();
}
