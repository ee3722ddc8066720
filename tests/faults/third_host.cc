// A third host on the receiver's network, for the fault tests: it is
// neither sender nor receiver, and sends datagrams to the probe port of
// the receiver's address from its own.
//
//   vantorel_fault_third_host forge RECORD ADDRESS SECONDS
//     Follows the scripted sender's record and, every few milliseconds,
//     sends a copy of its latest transmission as bare 20-byte headers,
//     12 microseconds apart: a forged train that, taken for the real one,
//     gives a rate far above the path's. Ends when the record shows the
//     end of the run (TERMINATE or the end of the connection), or after
//     SECONDS.
//   vantorel_fault_third_host copy RECORD ADDRESS SECONDS
//     The same, but each copy is in the ordered size (the record's size=B,
//     up to 1472 bytes): run on the sender's own host, its copies pass for
//     the sender's but for their source port.
//   vantorel_fault_third_host silent SECONDS
//     Another program on the control port: listens on TCP 48699 (any
//     address), accepts, reads and never answers, for SECONDS.
//   vantorel_fault_third_host junk ADDRESS SECONDS PER_SECOND
//     Sends PER_SECOND 20-byte headers a second with train ids, indexes
//     and sequence numbers a running train may be using.
//
// Prints how many datagrams it sent. Exit status 0, or 2 on a bad
// argument or a failed socket call.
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
#include <cstring>
#include <string_view>

#include "common/protocol.h"

constexpr long FORGE_GAP_NSEC = 12000;
constexpr long FORGE_REST_NSEC = 5000000;
constexpr uint32_t MAX_FORGED_LEN = 1000;

static bool parse(const char* text, long& out) {
  const std::string_view s(text);
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size() && out >= 0;
}

static int64_t now_nsec() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

static void rest(long nsec) {
  const timespec r{0, nsec};
  nanosleep(&r, nullptr);
}

struct Target {
  int fd = -1;
  sockaddr_in to{};
};

static bool open_target(const char* address, Target& t) {
  t.fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (t.fd < 0) {
    perror("socket");
    return false;
  }
  t.to.sin_family = AF_INET;
  t.to.sin_port = htons(proto::PROBE_PORT);
  if (inet_pton(AF_INET, address, &t.to.sin_addr) != 1) {
    fprintf(stderr, "%s: not a dotted IPv4 address\n", address);
    return false;
  }
  return true;
}

constexpr size_t MAX_COPY_BYTES = 1472;

static void send_header(const Target& t, uint32_t index, uint32_t seq,
                        uint32_t id, size_t bytes = proto::PROBE_HEADER_BYTES) {
  std::array<uint8_t, MAX_COPY_BYTES> head{};
  proto::put_be32(head, proto::PACKET_INDEX_OFFSET, index);
  proto::put_be32(head, proto::TRAIN_SEQ_OFFSET, seq);
  proto::put_be32(head, proto::TRAIN_ID_OFFSET, id);
  // A datagram the receiver's host refuses is part of the attack; go on.
  sendto(t.fd, head.data(), std::min(bytes, head.size()), 0,
         reinterpret_cast<const sockaddr*>(&t.to), sizeof t.to);
}

struct Transmission {
  uint32_t seq = 0;
  uint32_t id = 0;
  uint32_t len = 0;
  uint32_t size = 0;
  bool seen = false;
  bool run_over = false;  // the receiver has closed the control connection
};

// Reads what the record has gained since the last call and keeps the last
// "xmit seq=S id=I order=O len=N ..." line in latest.
static void follow_record(FILE* record, Transmission& latest) {
  std::array<char, 256> line{};
  while (fgets(line.data(), line.size(), record) != nullptr) {
    unsigned seq = 0, id = 0, order = 0, size = 0;
    int len = 0;
    const int got =
        sscanf(line.data(), "xmit seq=%u id=%u order=%u len=%d size=%u", &seq,
               &id, &order, &len, &size);
    if (got >= 4 && len >= 0) {
      latest = {seq, id, static_cast<uint32_t>(len), got == 5 ? size : 0, true,
                false};
    } else if (strncmp(line.data(), "< EOF", 5) == 0 ||
               strncmp(line.data(), "< TERMINATE", 11) == 0) {
      latest.run_over = true;
    }
  }
  clearerr(record);  // more lines may follow at the end of the file
}

// in_size: copies in the transmission's size rather than bare headers.
static int forge(const char* record_name, const char* address, long seconds,
                 bool in_size) {
  Target t;
  if (!open_target(address, t)) return 2;
  FILE* record = nullptr;
  const int64_t end = now_nsec() + seconds * 1000000000L;
  Transmission latest;
  long sent = 0;
  while (now_nsec() < end && !latest.run_over) {
    if (record == nullptr) record = fopen(record_name, "r");
    if (record != nullptr) follow_record(record, latest);
    if (latest.seen && latest.len <= MAX_FORGED_LEN) {
      int64_t next = now_nsec();
      for (uint32_t k = 0; k <= latest.len; ++k, ++sent) {
        while (now_nsec() < next) {
        }
        send_header(t, k, latest.seq, latest.id,
                    in_size && latest.size >= proto::PROBE_HEADER_BYTES
                        ? latest.size
                        : proto::PROBE_HEADER_BYTES);
        next += FORGE_GAP_NSEC;
      }
    }
    rest(FORGE_REST_NSEC);
  }
  if (record != nullptr) fclose(record);
  printf("sent %ld datagrams\n", sent);
  return 0;
}

static int junk(const char* address, long seconds, long per_second) {
  Target t;
  if (!open_target(address, t) || per_second == 0) return 2;
  const int64_t gap = 1000000000L / per_second;
  const int64_t end = now_nsec() + seconds * 1000000000L;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  long sent = 0;
  for (int64_t next = now_nsec(); next < end; next += gap, ++sent) {
    while (now_nsec() < next) rest(std::min<int64_t>(next - now_nsec(), 1000000));
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    send_header(t, static_cast<uint32_t>(state % 64),
                static_cast<uint32_t>((state >> 8) % 512),
                static_cast<uint32_t>((state >> 20) % 400));
  }
  printf("sent %ld datagrams\n", sent);
  return 0;
}

static int silent(long seconds) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(proto::CONTROL_PORT);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, 4) != 0) {
    perror("silent server");
    return 2;
  }
  const int64_t end = now_nsec() + seconds * 1000000000L;
  std::array<pollfd, 5> fds{};
  fds[0] = {listener, POLLIN, 0};
  size_t open = 1;
  long accepted = 0;
  std::array<uint8_t, 512> sink{};
  while (now_nsec() < end) {
    if (poll(fds.data(), open, 100) <= 0) continue;
    for (size_t k = 1; k < open; ++k) {
      if ((fds[k].revents & (POLLIN | POLLHUP)) != 0 &&
          read(fds[k].fd, sink.data(), sink.size()) <= 0) {
        close(fds[k].fd);
        fds[k] = fds[--open];
      }
    }
    if ((fds[0].revents & POLLIN) != 0 && open < fds.size()) {
      const int c = accept(listener, nullptr, nullptr);
      if (c >= 0) {
        fds[open++] = {c, POLLIN, 0};
        ++accepted;
      }
    }
  }
  printf("accepted %ld connections\n", accepted);
  return 0;
}

int main(int argc, char** argv) {
  long seconds = 0;
  long per_second = 0;
  if (argc == 5 && strcmp(argv[1], "forge") == 0 && parse(argv[4], seconds))
    return forge(argv[2], argv[3], seconds, false);
  if (argc == 5 && strcmp(argv[1], "copy") == 0 && parse(argv[4], seconds))
    return forge(argv[2], argv[3], seconds, true);
  if (argc == 3 && strcmp(argv[1], "silent") == 0 && parse(argv[2], seconds))
    return silent(seconds);
  if (argc == 5 && strcmp(argv[1], "junk") == 0 && parse(argv[3], seconds) &&
      parse(argv[4], per_second))
    return junk(argv[2], seconds, per_second);
  fputs("usage: vantorel_fault_third_host forge RECORD ADDRESS SECONDS\n"
        "       vantorel_fault_third_host copy RECORD ADDRESS SECONDS\n"
        "       vantorel_fault_third_host silent SECONDS\n"
        "       vantorel_fault_third_host junk ADDRESS SECONDS PER_SECOND\n",
        stderr);
  return 2;
}
