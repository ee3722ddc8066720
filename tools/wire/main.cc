// vantorel_wire: a store-and-forward link between two tun devices, for
// emulated paths whose bottleneck must behave like a real link: each packet
// leaves its own length at the link rate after it started to leave, the
// queue is a bounded FIFO, and the other direction passes at once.
//
//   vantorel_wire --rate MBPS --in DEV --out DEV [--queue BYTES]
//                 [--loss PERCENT] [--seed N] [--spin-us US] [--delay-ms MS]
//
// Packets read from DEV --in go through the link and are written to --out;
// packets read from --out are written to --in unshaped. With --delay-ms
// each direction holds every packet that long more: after the link on the
// way in, so a train keeps the spacing the link gave it. The rate counts IP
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

#include <algorithm>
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
// A wait longer than this sleeps until this close to the next event and
// polls the devices the rest of the way. A woken thread runs late by the
// time its CPU takes to come back: tens of microseconds on a quiet
// machine, hundreds in a virtual machine whose host is busy, and a late
// departure is never made up. Polling longer is no cure: in its real-time
// class the wire then holds off a sender that shares its CPU in the
// middle of a train (at 500 us, quick runs on an idle path read 1 to 4%
// low, their noise five times as high).
constexpr int64_t DEFAULT_SPIN_NS = 60000;
// Reads of one direction in a row, so that a flood cannot hold off the
// departures.
constexpr int READS_PER_TURN = 64;
// Reads stop this close to the head packet's departure: one read takes a
// microsecond or two, and the departure comes first.
constexpr int64_t READ_MARGIN_NS = 4000;
// A departure written this much after its time counts as late.
constexpr int64_t LATE_NS = 1000;
// The way back carries the control connection and acknowledgements; the
// delay line toward the receiver holds what the link lets through in the
// delay, counted in packets of this size or longer.
constexpr size_t REVERSE_LINE_SLOTS = 8192;
constexpr uint64_t LINE_PACKET_BYTES = 512;
constexpr size_t MIN_LINE_SLOTS = 1024;
constexpr size_t MAX_LINE_SLOTS = 32768;
constexpr double MAX_DELAY_MS = 10000.0;

struct Options {
  double rate_mbps = 0.0;
  const char* in_dev = nullptr;
  const char* out_dev = nullptr;
  uint64_t queue_bytes = DEFAULT_QUEUE_BYTES;
  double loss_percent = 0.0;
  uint64_t seed = 1;
  int64_t spin_ns = DEFAULT_SPIN_NS;
  int64_t delay_ns = 0;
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
  uint64_t line_drops = 0;     // dropped at a full delay line
};

volatile sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: vantorel_wire --rate MBPS --in DEV --out DEV "
          "[--queue BYTES] [--loss PERCENT] [--seed N] [--spin-us US] "
          "[--delay-ms MS]\n");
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
    } else if (name == "--delay-ms") {
      double ms = 0.0;
      if (!read_double(value, ms) || ms < 0.0 || ms > MAX_DELAY_MS) usage();
      o.delay_ns = static_cast<int64_t>(ms * 1e6 + 0.5);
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

// What the loop keeps between turns: the link, the delay lines after it
// (toward the receiver) and on the way back.
struct Path {
  LinkQueue queue;
  LinkClock clock;
  DelayLine forward;
  DelayLine reverse;
};

constexpr int64_t NO_EVENT = INT64_MAX;

// The next moment something is due: a departure from the link or a write
// from either delay line; NO_EVENT when all are empty.
int64_t next_event(Path& p) {
  int64_t next = NO_EVENT;
  if (p.queue.count > 0) next = head_departure(p.clock, p.queue);
  if (p.forward.queue.count > 0) next = std::min(next, line_due(p.forward));
  if (p.reverse.queue.count > 0) next = std::min(next, line_due(p.reverse));
  return next;
}

// True when something is due within READ_MARGIN_NS.
bool event_near(Path& p) {
  const int64_t next = next_event(p);
  return next != NO_EVENT && now_ns() >= next - READ_MARGIN_NS;
}

// Takes in what the entry device holds, each packet stamped as it is read,
// until a departure is near.
void take_in(int fd, Path& p, const Options& o, uint64_t& prng,
             Counters& c) {
  std::array<uint8_t, SLOT_BYTES + 1> buf{};
  const uint64_t loss_bound = static_cast<uint64_t>(
      o.loss_percent / 100.0 * 18446744073709551615.0);
  for (int i = 0; i < READS_PER_TURN && !event_near(p); ++i) {
    const ssize_t got = read(fd, buf.data(), buf.size());
    if (got <= 0) return;
    const int64_t arrival = now_ns();
    if (o.loss_percent > 0.0 && next_random(prng) < loss_bound) {
      ++c.random_drops;
      continue;
    }
    if (!link_push(p.queue, std::span<const uint8_t>(buf.data(),
                                               static_cast<size_t>(got)),
                   arrival)) {
      ++c.queue_drops;
    }
  }
}

// Passes what the exit device holds back to the entry device, at once or
// into the delay line of the way back, until something is due.
void pass_back(int from, int to, Path& p, const Options& o, Counters& c) {
  std::array<uint8_t, 65536> buf{};
  for (int i = 0; i < READS_PER_TURN && !event_near(p); ++i) {
    const ssize_t got = read(from, buf.data(), buf.size());
    if (got <= 0) return;
    if (o.delay_ns > 0) {
      if (!line_push(p.reverse, std::span<const uint8_t>(
                                    buf.data(), static_cast<size_t>(got)),
                     now_ns())) {
        ++c.line_drops;
      }
      continue;
    }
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

// Slots for the delay line toward the receiver: what the link lets
// through in the delay.
size_t forward_line_slots(const Options& o) {
  const double bytes = o.rate_mbps * static_cast<double>(o.delay_ns) / 8000.0;
  const double slots = bytes / static_cast<double>(LINE_PACKET_BYTES);
  if (slots > static_cast<double>(MAX_LINE_SLOTS)) return MAX_LINE_SLOTS;
  return std::max(MIN_LINE_SLOTS, static_cast<size_t>(slots) + MIN_LINE_SLOTS);
}

void count_lateness(int64_t late, Counters& c) {
  if (late >= LATE_NS) {
    ++c.late;
    if (late > c.max_late_ns) c.max_late_ns = late;
  }
}

// Writes the oldest packet of a delay line to fd.
void write_from(DelayLine& line, int fd, int64_t now, uint64_t& done,
                uint64_t* done_bytes, Counters& c) {
  const Slot& s = link_front(line.queue);
  if (write(fd, s.bytes.data(), s.len) == static_cast<ssize_t>(s.len)) {
    ++done;
    if (done_bytes != nullptr) *done_bytes += s.len;
  } else {
    ++c.write_errors;
  }
  line_left(line, now);
}

// The link hands each packet to the delay line toward the receiver at its
// planned departure; the line writes it out then (no delay) or after the
// delay. Spacing is kept in the line: a late write pushes the next one
// back, never closer than its own length at the rate.
void run(const Options& o, int in_fd, int out_fd, Counters& c) {
  Path p;
  link_init(p.queue, SLOT_COUNT, o.queue_bytes);
  p.clock.rate_mbps = o.rate_mbps;
  line_init(p.forward, forward_line_slots(o), o.delay_ns, o.rate_mbps);
  line_init(p.reverse, o.delay_ns > 0 ? REVERSE_LINE_SLOTS : 1, o.delay_ns,
            0.0);
  uint64_t prng = o.seed;
  while (!stop_requested) {
    pass_back(out_fd, in_fd, p, o, c);
    take_in(in_fd, p, o, prng, c);
    const int64_t next = next_event(p);
    if (next == NO_EVENT) {
      wait_readable(in_fd, out_fd, -1);
      continue;
    }
    int64_t now = now_ns();
    if (next - now > o.spin_ns) {
      wait_readable(in_fd, out_fd, next - now - o.spin_ns);
      continue;
    }
    // Until the event is near the loop goes on reading, so that arrivals
    // are stamped when they come; the last few microseconds spin: an
    // arrival then waits in the device and is stamped after this event.
    if (next - now > READ_MARGIN_NS) continue;
    while (now < next) now = now_ns();
    if (p.queue.count > 0) {
      const int64_t departure = head_departure(p.clock, p.queue);
      if (departure <= now) {
        const Slot& s = link_front(p.queue);
        if (!line_push(p.forward, std::span<const uint8_t>(s.bytes.data(), s.len),
                       departure)) {
          ++c.line_drops;
        }
        head_left(p.clock, departure);
        link_pop(p.queue);
      }
    }
    if (p.forward.queue.count > 0) {
      const int64_t due = line_due(p.forward);
      if (due <= now) {
        count_lateness(now - due, c);
        write_from(p.forward, out_fd, now, c.forwarded, &c.forwarded_bytes, c);
      }
    }
    if (p.reverse.queue.count > 0 && line_due(p.reverse) <= now) {
      write_from(p.reverse, in_fd, now, c.reverse, nullptr, c);
    }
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
          "passed back, %llu dropped at a full delay line; %llu departures 1 "
          "us or more late, the latest by %.1f us\n",
          static_cast<unsigned long long>(c.forwarded),
          static_cast<unsigned long long>(c.forwarded_bytes),
          static_cast<unsigned long long>(c.queue_drops),
          static_cast<unsigned long long>(c.random_drops),
          static_cast<unsigned long long>(c.write_errors),
          static_cast<unsigned long long>(c.reverse),
          static_cast<unsigned long long>(c.line_drops),
          static_cast<unsigned long long>(c.late),
          static_cast<double>(c.max_late_ns) / 1000.0);
  return 0;
}
