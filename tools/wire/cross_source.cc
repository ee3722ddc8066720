// vantorel_cross: cross traffic for an emulated path, with the arrivals of a
// shared link rather than an even pace: an evenly paced flow meets every
// short probe train alike, so the trains' rates hardly vary.
//
//   vantorel_cross ADDR PORT --rate MBPS --load PERCENT --seconds S
//                  [--on-ms MEAN] [--seed N]
//
// Sends 1500-byte IP datagrams (1472 bytes of UDP payload) to ADDR:PORT for
// S seconds, on average LOAD percent of RATE (Mbit/s of IP bytes). Without
// --on-ms the datagrams come as a Poisson process. With --on-ms, in on and
// off periods of random (exponential) length: on periods of MEAN ms on
// average at the full RATE, off periods long enough for the load. Exit
// status 0, 255 on a usage or set-up error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace wire {
namespace {

constexpr int32_t PAYLOAD_BYTES = 1472;
constexpr double IP_BITS = 1500 * 8.0;

struct Options {
  const char* addr = nullptr;
  uint16_t port = 0;
  double rate_mbps = 0.0;
  double load_percent = 0.0;
  double seconds = 0.0;
  double on_ms = 0.0;
  uint64_t seed = 1;
};

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: vantorel_cross ADDR PORT --rate MBPS --load PERCENT "
          "--seconds S [--on-ms MEAN] [--seed N]\n");
  exit(255);
}

bool read_double(const char* text, double& out) {
  const std::string_view s(text);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

Options parse_options(int argc, char** argv) {
  if (argc < 3) usage();
  Options o;
  o.addr = argv[1];
  double port = 0.0;
  if (!read_double(argv[2], port) || port < 1 || port > 65535) usage();
  o.port = static_cast<uint16_t>(port);
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) usage();
    const std::string_view name(argv[i]);
    double v = 0.0;
    if (!read_double(argv[i + 1], v)) usage();
    if (name == "--rate" && v > 0.0 && v <= 1e5) {
      o.rate_mbps = v;
    } else if (name == "--load" && v > 0.0 && v < 100.0) {
      o.load_percent = v;
    } else if (name == "--seconds" && v > 0.0 && v <= 86400.0) {
      o.seconds = v;
    } else if (name == "--on-ms" && v >= 0.0 && v <= 1e4) {
      o.on_ms = v;
    } else if (name == "--seed" && v >= 0.0) {
      o.seed = static_cast<uint64_t>(v);
    } else {
      usage();
    }
  }
  if (o.rate_mbps <= 0.0 || o.load_percent <= 0.0 || o.seconds <= 0.0) usage();
  return o;
}

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_until(int64_t t_ns) {
  const timespec ts{static_cast<time_t>(t_ns / 1000000000),
                    static_cast<long>(t_ns % 1000000000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// An exponential draw with the given mean.
double exponential(uint64_t& state, double mean) {
  const double u =
      (static_cast<double>(next_random(state) >> 11) + 0.5) / 9007199254740992.0;
  return -mean * std::log(u);
}

}  // namespace
}  // namespace wire

int main(int argc, char** argv) {
  const wire::Options o = wire::parse_options(argc, argv);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket");
    return 255;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(o.port);
  if (inet_pton(AF_INET, o.addr, &to.sin_addr) != 1) wire::usage();
  std::array<uint8_t, wire::PAYLOAD_BYTES> payload{};
  uint64_t prng = o.seed;
  const double load = o.load_percent / 100.0;
  // Nanoseconds of one datagram at the full rate, and between datagrams
  // on average at the load.
  const double at_rate_ns = wire::IP_BITS * 1000.0 / o.rate_mbps;
  const double mean_gap_ns = at_rate_ns / load;
  const int64_t start = wire::now_ns();
  const int64_t end = start + static_cast<int64_t>(o.seconds * 1e9);
  double next = static_cast<double>(start);
  // Datagrams left in the current on period (on-off only).
  int64_t left_in_burst = 0;
  while (next < static_cast<double>(end)) {
    const int64_t due = static_cast<int64_t>(next);
    // A late wake-up sends what is due at once: the arrivals stay random.
    if (wire::now_ns() < due) wire::sleep_until(due);
    sendto(fd, payload.data(), payload.size(), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (o.on_ms <= 0.0) {
      next += wire::exponential(prng, mean_gap_ns);
      continue;
    }
    if (left_in_burst > 0) {
      --left_in_burst;
      next += at_rate_ns;
      continue;
    }
    // The on period ended: an off period, then the next on period's size.
    const double on_ns = wire::exponential(prng, o.on_ms * 1e6);
    next += wire::exponential(prng, o.on_ms * 1e6 * (1.0 - load) / load);
    left_in_burst = static_cast<int64_t>(on_ns / at_rate_ns);
  }
  close(fd);
  return 0;
}
