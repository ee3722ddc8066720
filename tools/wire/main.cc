// vantorel_wire: a store-and-forward link between two tun devices, for
// emulated paths whose bottleneck must behave like a real link: each packet
// leaves its own length at the link rate after it started to leave, the
// queue is a bounded FIFO, and the other direction passes at once.
//
//   vantorel_wire --rate MBPS --in DEV --out DEV [--queue BYTES]
//                 [--loss PERCENT] [--seed N] [--spin-us US]
//
// Packets read from DEV --in go through the link and are written to --out;
// packets read from --out are written to --in unshaped. The rate counts IP
// bytes. Both devices are created here, as tun devices without packet
// information, and vanish when the program ends (SIGTERM or SIGINT); it
// prints "ready" on standard output once they exist, and its counters on
// standard error at the end. Exit status 0, or 255 on a usage or set-up
// error.
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/wire/link.h"

namespace wire {
namespace {

constexpr size_t SLOT_COUNT = 8192;
constexpr uint64_t DEFAULT_QUEUE_BYTES = 524288;
// A wait longer than this sleeps until this close to the departure and
// spins the rest: a woken thread may run tens of microseconds late.
constexpr int64_t DEFAULT_SPIN_NS = 60000;
// Reads of one direction in a row, so that a flood cannot hold off the
// departures.
constexpr int READS_PER_TURN = 64;
// Reads stop this close to the head packet's departure: one read takes a
// microsecond or two, and the departure comes first.
constexpr int64_t READ_MARGIN_NS = 4000;
// A departure written this much after its time counts as late.
constexpr int64_t LATE_NS = 1000;

struct Options {
  double rate_mbps = 0.0;
  const char* in_dev = nullptr;
  const char* out_dev = nullptr;
  uint64_t queue_bytes = DEFAULT_QUEUE_BYTES;
  double loss_percent = 0.0;
  uint64_t seed = 1;
  int64_t spin_ns = DEFAULT_SPIN_NS;
};

struct Counters {
  uint64_t forwarded = 0;      // packets that crossed the link
  uint64_t forwarded_bytes = 0;
  uint64_t queue_drops = 0;    // dropped at a full queue
  uint64_t random_drops = 0;   // dropped by the loss option
  uint64_t write_errors = 0;
  uint64_t reverse = 0;        // packets passed the other way
  uint64_t late = 0;           // departures written LATE_NS or more late
  int64_t max_late_ns = 0;
};

volatile sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: vantorel_wire --rate MBPS --in DEV --out DEV "
          "[--queue BYTES] [--loss PERCENT] [--seed N] [--spin-us US]\n");
  exit(255);
}

[[noreturn]] void fail(const char* what) {
  perror(what);
  exit(255);
}

bool read_double(const char* text, double& out) {
  const std::string_view s(text);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool read_u64(const char* text, uint64_t& out) {
  const std::string_view s(text);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name(argv[i]);
    if (i + 1 >= argc) usage();
    const char* value = argv[i + 1];
    uint64_t n = 0;
    if (name == "--rate") {
      if (!read_double(value, o.rate_mbps) || !(o.rate_mbps > 0.0) ||
          o.rate_mbps > 1e6) {
        usage();
      }
    } else if (name == "--in") {
      o.in_dev = value;
    } else if (name == "--out") {
      o.out_dev = value;
    } else if (name == "--queue") {
      if (!read_u64(value, o.queue_bytes) || o.queue_bytes < SLOT_BYTES) usage();
    } else if (name == "--loss") {
      if (!read_double(value, o.loss_percent) || o.loss_percent < 0.0 ||
          o.loss_percent > 100.0) {
        usage();
      }
    } else if (name == "--seed") {
      if (!read_u64(value, o.seed)) usage();
    } else if (name == "--spin-us") {
      if (!read_u64(value, n) || n > 1000000) usage();
      o.spin_ns = static_cast<int64_t>(n) * 1000;
    } else {
      usage();
    }
  }
  if (o.rate_mbps <= 0.0 || o.in_dev == nullptr || o.out_dev == nullptr ||
      strlen(o.in_dev) >= IFNAMSIZ || strlen(o.out_dev) >= IFNAMSIZ) {
    usage();
  }
  return o;
}

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Creates a tun device without packet information; returns its
// non-blocking descriptor, or ends the program.
int open_tun(const char* name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("open(/dev/net/tun)");
  ifreq req{};
  req.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &req) < 0) fail("ioctl(TUNSETIFF)");
  return fd;
}

// Wakes the link in time on a busy host: a real-time class where the system
// allows it, and timers that fire when asked. Failures only cost accuracy.
void ask_for_prompt_wakeups() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sched_param p{};
  p.sched_priority = 10;
  if (sched_setscheduler(0, SCHED_FIFO, &p) < 0) {
    fprintf(stderr, "vantorel_wire: no real-time scheduling (%s); departures "
                    "may run late on a busy host\n", strerror(errno));
  }
  mlockall(MCL_CURRENT | MCL_FUTURE);
}

uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// True when the head packet is due within READ_MARGIN_NS.
bool departure_near(LinkClock& clock, const LinkQueue& q) {
  return q.count > 0 &&
         now_ns() >= head_departure(clock, q) - READ_MARGIN_NS;
}

// Takes in what the entry device holds, each packet stamped as it is read,
// until a departure is near.
void take_in(int fd, LinkQueue& q, LinkClock& clock, const Options& o,
             uint64_t& prng, Counters& c) {
  std::array<uint8_t, SLOT_BYTES + 1> buf{};
  const uint64_t loss_bound = static_cast<uint64_t>(
      o.loss_percent / 100.0 * 18446744073709551615.0);
  for (int i = 0; i < READS_PER_TURN && !departure_near(clock, q); ++i) {
    const ssize_t got = read(fd, buf.data(), buf.size());
    if (got <= 0) return;
    const int64_t arrival = now_ns();
    if (o.loss_percent > 0.0 && next_random(prng) < loss_bound) {
      ++c.random_drops;
      continue;
    }
    if (!link_push(q, std::span<const uint8_t>(buf.data(),
                                               static_cast<size_t>(got)),
                   arrival)) {
      ++c.queue_drops;
    }
  }
}

// Passes what the exit device holds back to the entry device at once,
// until a departure is near.
void pass_back(int from, int to, LinkClock& clock, const LinkQueue& q,
               Counters& c) {
  std::array<uint8_t, 65536> buf{};
  for (int i = 0; i < READS_PER_TURN && !departure_near(clock, q); ++i) {
    const ssize_t got = read(from, buf.data(), buf.size());
    if (got <= 0) return;
    if (write(to, buf.data(), static_cast<size_t>(got)) == got) {
      ++c.reverse;
    } else {
      ++c.write_errors;
    }
  }
}

// Waits for either device to become readable, at most timeout_ns
// (negative: no limit). A signal ends the wait too.
void wait_readable(int in_fd, int out_fd, int64_t timeout_ns) {
  std::array<pollfd, 2> fds{pollfd{in_fd, POLLIN, 0}, pollfd{out_fd, POLLIN, 0}};
  timespec limit{static_cast<time_t>(timeout_ns / 1000000000),
                 static_cast<long>(timeout_ns % 1000000000)};
  ppoll(fds.data(), fds.size(), timeout_ns < 0 ? nullptr : &limit, nullptr);
}

void run(const Options& o, int in_fd, int out_fd, Counters& c) {
  LinkQueue q;
  link_init(q, SLOT_COUNT, o.queue_bytes);
  LinkClock clock;
  clock.rate_mbps = o.rate_mbps;
  uint64_t prng = o.seed;
  while (!stop_requested) {
    pass_back(out_fd, in_fd, clock, q, c);
    take_in(in_fd, q, clock, o, prng, c);
    if (q.count == 0) {
      wait_readable(in_fd, out_fd, -1);
      continue;
    }
    const int64_t departure = head_departure(clock, q);
    int64_t now = now_ns();
    if (departure - now > o.spin_ns) {
      wait_readable(in_fd, out_fd, departure - now - o.spin_ns);
      continue;
    }
    // The last stretch spins: arrivals meanwhile wait in the device and
    // are stamped when read, after this departure, when the link is busy
    // until then anyway.
    while (now < departure) now = now_ns();
    const Slot& s = link_front(q);
    if (write(out_fd, s.bytes.data(), s.len) == static_cast<ssize_t>(s.len)) {
      ++c.forwarded;
      c.forwarded_bytes += s.len;
    } else {
      ++c.write_errors;
    }
    const int64_t late = now - departure;
    if (late >= LATE_NS) {
      ++c.late;
      if (late > c.max_late_ns) c.max_late_ns = late;
    }
    head_left(clock, now);
    link_pop(q);
  }
}

}  // namespace
}  // namespace wire

int main(int argc, char** argv) {
  const wire::Options o = wire::parse_options(argc, argv);
  struct sigaction stop{};
  stop.sa_handler = wire::on_stop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  const int in_fd = wire::open_tun(o.in_dev);
  const int out_fd = wire::open_tun(o.out_dev);
  wire::ask_for_prompt_wakeups();
  printf("ready\n");
  fflush(stdout);
  wire::Counters c;
  wire::run(o, in_fd, out_fd, c);
  fprintf(stderr,
          "vantorel_wire: %llu packets (%llu bytes) across, %llu dropped at "
          "the full queue, %llu dropped at random, %llu write errors, %llu "
          "passed back; %llu departures 1 us or more late, the latest by "
          "%.1f us\n",
          static_cast<unsigned long long>(c.forwarded),
          static_cast<unsigned long long>(c.forwarded_bytes),
          static_cast<unsigned long long>(c.queue_drops),
          static_cast<unsigned long long>(c.random_drops),
          static_cast<unsigned long long>(c.write_errors),
          static_cast<unsigned long long>(c.reverse),
          static_cast<unsigned long long>(c.late),
          static_cast<double>(c.max_late_ns) / 1000.0);
  return 0;
}
