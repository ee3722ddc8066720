// Sends a bounded flood of foreign and malformed UDP datagrams at a port on
// loopback, for the fault tests: random bytes of any length, datagrams too
// short for a probe header, oversized ones, and well-formed headers with
// train ids, indexes and sequence numbers a running train may be using.
//
//   vantorel_fault_flood COUNT SECONDS [PORT] [SEED]
//
// Stops after COUNT datagrams or SECONDS seconds, whichever comes first.
// Exit status 0, or 2 on a bad argument or a failed socket call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/protocol.h"

// Room for the largest datagram sent: well past the receiver's 1500-byte
// read, so that truncation is exercised too.
constexpr size_t MAX_FLOOD_BYTES = 9000;
// Datagrams sent between two looks at the clock and two short rests, so the
// flood spreads over its time instead of emptying the count at once.
constexpr int BURST = 64;
constexpr long REST_NSEC = 2000000;

static uint64_t next_random(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

static bool parse(const char* text, long& out) {
  const std::string_view s(text);
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size() && out >= 0;
}

static double now_sec() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Fills buf with one datagram of the kind k and returns its length.
static size_t make_datagram(std::array<uint8_t, MAX_FLOOD_BYTES>& buf,
                            uint64_t& state, uint64_t k) {
  const uint64_t r = next_random(state);
  switch (k % 4) {
    case 0: {  // random bytes, any length up to 2000
      const size_t len = r % 2001;
      for (size_t i = 0; i < len; ++i)
        buf[i] = static_cast<uint8_t>(next_random(state));
      return len;
    }
    case 1:  // shorter than a probe header, empty included
      memset(buf.data(), 0xA5, 20);
      return r % 20;
    case 2: {  // a header that a running train may take for its own
      const size_t len = 20 + r % 1481;
      memset(buf.data(), 0, len);
      proto::put_be32(buf, proto::PACKET_INDEX_OFFSET,
                      static_cast<uint32_t>(next_random(state) % 64));
      proto::put_be32(buf, proto::TRAIN_SEQ_OFFSET,
                      static_cast<uint32_t>(next_random(state) % 512));
      proto::put_be32(buf, proto::TRAIN_ID_OFFSET,
                      static_cast<uint32_t>(next_random(state) % 160));
      return len;
    }
    default:  // oversized, with a header of no train
      memset(buf.data(), 0xFF, MAX_FLOOD_BYTES);
      return 1501 + r % (MAX_FLOOD_BYTES - 1501);
  }
}

int main(int argc, char** argv) {
  long count = 0;
  long seconds = 0;
  long port = proto::PROBE_PORT;
  long seed = 1;
  if (argc < 3 || argc > 5 || !parse(argv[1], count) ||
      !parse(argv[2], seconds) || (argc > 3 && !parse(argv[3], port)) ||
      (argc > 4 && !parse(argv[4], seed)) || port > 65535) {
    fputs("usage: vantorel_fault_flood COUNT SECONDS [PORT] [SEED]\n", stderr);
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket");
    return 2;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static std::array<uint8_t, MAX_FLOOD_BYTES> buf{};
  uint64_t state = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(seed);
  const double end = now_sec() + static_cast<double>(seconds);
  long sent = 0;
  while (sent < count && now_sec() < end) {
    for (int i = 0; i < BURST && sent < count; ++i, ++sent) {
      const size_t len = make_datagram(buf, state, static_cast<uint64_t>(sent));
      // A refused or dropped datagram is part of a flood; only count it.
      sendto(fd, buf.data(), len, 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    }
    const timespec rest{0, REST_NSEC};
    nanosleep(&rest, nullptr);
  }
  printf("sent %ld datagrams\n", sent);
  close(fd);
  return 0;
}
