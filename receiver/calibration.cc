#include "receiver/calibration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/failure.h"
#include "common/protocol.h"
#include "receiver/arrival_time.h"
#include "receiver/coalescence.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/session_end.h"
#include "receiver/state.h"
#include "receiver/stats.h"
#include "receiver/train.h"

namespace rcv {

// The sender's pause after a train is never shorter than this, so that a
// train's last packets are out of the path before the next train.
constexpr int32_t MIN_TRAIN_SPACING_MS = 500;
// The pause covers the round trip with a quarter to spare.
constexpr double SPACING_PER_RTT = 1.25;
// The largest pause whose double still fits the 24-bit control value.
constexpr int32_t MAX_TRAIN_SPACING_MS = proto::MAX_CTRL_VALUE / 2;
// Payload bytes used when the system reports no segment size.
constexpr int32_t DEFAULT_PACKET_SIZE = 1472;
// Segment sizes above this give the sender's largest probe.
constexpr int32_t MAX_SEGMENT_BYTES = 16372;
// A probe carries 12 bytes more than a TCP segment of the same path.
constexpr int32_t SEGMENT_TO_PROBE_BYTES = 12;
// Phase I starts at this size, or at the largest when that is smaller.
constexpr int32_t MIN_PROBE_BYTES = 572;
// Dispersions below this many receive latencies are not trusted.
constexpr double LATENCY_TO_MIN_DISPERSION = 3.0;
// Discovery stops after this many incomplete trains plus one.
constexpr uint16_t MAX_INCOMPLETE_TRAINS = 4;
// Lengths above this are never tried.
constexpr int32_t MAX_DISCOVERY_LEN = 50;
// Leading payload bytes of a latency probe that stay zero: a probe still
// queued when a train is received reads as a packet of train id 0, which
// no request carries.
constexpr size_t PAYLOAD_ZERO_BYTES = 16;

int32_t train_spacing_for_rtt(double rtt_ms) {
  const double x = SPACING_PER_RTT * rtt_ms;
  if (!(x > MIN_TRAIN_SPACING_MS)) return MIN_TRAIN_SPACING_MS;
  if (x >= MAX_TRAIN_SPACING_MS) return MAX_TRAIN_SPACING_MS;
  return static_cast<int32_t>(x);
}

void set_packet_sizes(int32_t segment_bytes, PathCalibration& calibration) {
  int32_t size = DEFAULT_PACKET_SIZE;
  if (segment_bytes != 0) {
    const int32_t segment =
        segment_bytes < MAX_SEGMENT_BYTES ? segment_bytes : MAX_SEGMENT_BYTES;
    size = segment + SEGMENT_TO_PROBE_BYTES;
  }
  // A probe shorter than its header could not be sent at all.
  if (size < proto::PROBE_HEADER_BYTES) size = proto::PROBE_HEADER_BYTES;
  calibration.max_packet_size = size;
  calibration.min_packet_size = size < MIN_PROBE_BYTES ? size : MIN_PROBE_BYTES;
  calibration.packet_bits = (size + calibration.header_bytes) * 8;
}

int32_t coalescence_packet_size(int32_t max_packet_size, bool sender_is_local) {
  if (sender_is_local && max_packet_size > LOCAL_COALESCENCE_PACKET_SIZE) {
    return LOCAL_COALESCENCE_PACKET_SIZE;
  }
  return max_packet_size;
}

double min_dispersion_from_latency(
    std::span<const double, LATENCY_PROBES> samples) {
  std::array<double, LATENCY_PROBES> sorted{};
  sort_ascending(samples, sorted, LATENCY_PROBES);
  return LATENCY_TO_MIN_DISPERSION * sorted[LATENCY_SAMPLE_INDEX];
}

int32_t next_train_length(int32_t n) {
  if (n <= 5) return n + 1;
  if (n <= 11) return n + 2;
  return n + 4;
}

DiscoveryStep discovery_step(Discovery& discovery, int result,
                             double dispersion_usec, double min_dispersion_usec,
                             int32_t train_spacing_ms) {
  DiscoveryStep step;
  if (result == TRAIN_BAD) {
    // The counter runs over the whole discovery: a path that loses trains
    // now and then ends it as surely as one that loses them in a row.
    if (discovery.incomplete_count >= MAX_INCOMPLETE_TRAINS) {
      discovery.done = true;
    } else {
      ++discovery.incomplete_count;
    }
    return step;
  }
  if (result != TRAIN_GOOD) return step;
  const int32_t n = discovery.length;
  step.good = true;
  step.keep_rate = dispersion_usec > (n - 1) * min_dispersion_usec;
  // A train longer than the pause after it would overlap the next one.
  if (!discovery.spacing_doubled &&
      dispersion_usec > static_cast<int64_t>(train_spacing_ms) * 1000) {
    step.double_spacing = true;
    discovery.spacing_doubled = true;
    discovery.done = true;
  }
  discovery.last_good = n;
  const int32_t next = next_train_length(n);
  if (next > MAX_DISCOVERY_LEN) {
    discovery.done = true;
  } else {
    discovery.length = next;
  }
  return step;
}

[[noreturn]] static void latency_probes_lost() {
  static constexpr const char* text =
      "Local latency probes are not coming back: is UDP port 48698 blocked "
      "locally?\n";
  fputs(text, stderr);
  snprintf(line_buffer.data(), line_buffer.size(), "%s", text);
  emit_line(log_file);
  terminate_session(-1);
}

void probe_local_latency(int fd, std::span<uint8_t> payload, int32_t size,
                         std::span<double, LATENCY_PROBES> samples,
                         int timeout_ms) {
  // The socket's own bound address: the wildcard of its family, which the
  // system delivers to the local host (0.0.0.0 over IPv4, :: over IPv6).
  sockaddr_storage self{};
  socklen_t self_len = sizeof self;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
      (self.ss_family != AF_INET && self.ss_family != AF_INET6)) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(proto::PROBE_PORT);
    memcpy(&self, &any, sizeof any);
    self_len = sizeof any;
  }
  size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
  if (bytes > payload.size()) bytes = payload.size();
  int32_t lost_in_a_row = 0;
  for (int32_t i = 0; i < LATENCY_PROBES;) {
    sendto(fd, payload.data(), bytes, 0, reinterpret_cast<sockaddr*>(&self),
           self_len);
    const proto::Timestamp sent = proto::time_of_day();
    // Over the local host the probe is queued before the send returns, so
    // the sample is this receive call alone; only a late probe is waited
    // for, with a bound, and that wait is its latency.
    ssize_t got = recv(fd, payload.data(), bytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, timeout_ms) <= 0) {
        if (++lost_in_a_row >= MAX_LOST_LATENCY_PROBES) latency_probes_lost();
        continue;
      }
      got = recv(fd, payload.data(), bytes, MSG_DONTWAIT);
    }
    const proto::Timestamp received = proto::time_of_day();
    samples[i++] = proto::time_diff_usec(sent, received);
    lost_in_a_row = 0;
  }
}

// Bytes 0..15 zero, then pseudo-random bytes up to the last, which is zero.
static void fill_random_payload(std::span<uint8_t> payload) {
  srandom(static_cast<unsigned>(getpid()));
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = 0;
  for (size_t i = PAYLOAD_ZERO_BYTES; i + 1 < payload.size(); ++i) {
    payload[i] = static_cast<uint8_t>(random() & 0xFF);
  }
}

static void set_spacing_and_sizes(double rtt_ms, PathCalibration& calibration,
                                  TrainSession& session) {
  calibration.rtt_ms = rtt_ms;
  calibration.train_spacing_ms = train_spacing_for_rtt(rtt_ms);
  // The sender needs its pause before any train, so it leaves first.
  send_train_order(session, proto::SET_TRAIN_SPACING,
                   calibration.train_spacing_ms);

  int segment_bytes = 0;
  socklen_t len = sizeof segment_bytes;
  if (getsockopt(sock_tcp, IPPROTO_TCP, TCP_MAXSEG, &segment_bytes, &len) !=
      0) {
    proto::fail_call("getsockopt(sock_tcp,IPPROTO_TCP,TCP_MAXSEG):");
  }
  set_packet_sizes(segment_bytes, calibration);
  send_train_order(session, proto::MAX_PACKET_SIZE,
                   calibration.max_packet_size);
}

static void measure_min_dispersion(PathCalibration& calibration) {
  static std::array<uint8_t, proto::MAX_PROBE_BYTES> random_payload;
  fill_random_payload(random_payload);
  std::array<double, LATENCY_PROBES> latency_usec{};
  probe_local_latency(sock_udp, random_payload, calibration.max_packet_size,
                      latency_usec, LATENCY_PROBE_TIMEOUT_MS);
  calibration.min_dispersion = min_dispersion_from_latency(latency_usec);
  say(Level::VERBOSE,
      "--> Minimum acceptable packet pair dispersion: %.0f usec\n",
      calibration.min_dispersion);
}

static void discover_max_train_length(PathCalibration& calibration,
                                      RateSamples& samples,
                                      TrainSession& session, RunPlan& plan) {
  say(Level::LOG_ONLY, "\n-- Maximum train length discovery -- \n");
  samples.count = 0;
  send_train_order(session, proto::SET_PACKET_SIZE,
                   calibration.max_packet_size);
  Discovery discovery;
  while (!discovery.done) {
    const int32_t n = discovery.length;
    // A planned run sets the pause for each length from the rates so far;
    // a train still to be repeated keeps the pause it was sent with.
    if (plan_timed(plan) && !session.retransmit_pending) {
      const int32_t pause =
          discovery_pause_ms(plan, n, calibration.packet_bits);
      if (pause != session.spacing_ms) {
        send_train_order(session, proto::SET_TRAIN_SPACING, pause);
      }
    }
    const int32_t spacing_ms =
        plan_timed(plan) ? session.spacing_ms : calibration.train_spacing_ms;
    order_train(session, n);
    const int result = recv_train(n, session);
    double dispersion_usec = 0.0;
    double rate_mbps = 0.0;
    if (result == TRAIN_GOOD) {
      dispersion_usec =
          arrival_diff_usec(session.times.at[1], session.times.at[n]);
      rate_mbps = static_cast<double>((n - 1) * calibration.packet_bits) /
                  dispersion_usec;
      say(Level::VERBOSE, "\tTrain length: %d ->\t", n);
      say_rate(Level::VERBOSE, rate_mbps);
      plan_train_done(plan, PlanStage::CALIBRATION,
                      static_cast<double>(n + 1) * calibration.packet_bits,
                      session.sender_pause_usec, session.spacing_ms,
                      plan_clock_s());
    }
    const DiscoveryStep step =
        discovery_step(discovery, result, dispersion_usec,
                       calibration.min_dispersion, spacing_ms);
    if (step.good) {
      if (step.keep_rate) {
        plan_discovery_rate(plan, rate_mbps, n);
        // At most 17 lengths are tried, far below the sample's capacity.
        if (samples.count < MAX_RATE_SAMPLES) {
          samples.rates[samples.count++] = rate_mbps;
        }
        say(Level::VERBOSE, "\n");
      } else {
        say(Level::VERBOSE, "(ignored) \n");
      }
    }
    if (step.double_spacing) {
      send_train_order(session, proto::SET_TRAIN_SPACING, 2 * spacing_ms);
    }
  }
  calibration.max_train_length = discovery.last_good;
  // The coalescence check asks for a new train, not a repetition of the
  // last one discovery gave up on; that one is still on its way.
  give_up_pending_train(session);
  say(Level::VERBOSE, "\t--> Maximum train length: %d packets \n\n",
      calibration.max_train_length);
}

// usec truncated toward zero; a clock gone astray must not overflow it.
static int32_t whole_usec(double usec) {
  if (!(usec > INT32_MIN)) return usec < 0.0 ? INT32_MIN : 0;
  if (!(usec < INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(usec);
}

static void check_for_coalescence(const PathCalibration& calibration,
                                  TrainSession& session, RunPlan& plan) {
  const int32_t n = calibration.max_train_length;
  send_train_order(session, proto::SET_TRAIN_LEN, n);
  // A path that loses train after train ends the run inside recv_train.
  while (recv_train(n, session) != TRAIN_GOOD) {
  }
  plan_train_done(plan, PlanStage::CALIBRATION,
                  static_cast<double>(n + 1) * calibration.packet_bits,
                  session.sender_pause_usec, session.spacing_ms,
                  plan_clock_s());
  const double latency_usec =
      calibration.min_dispersion / LATENCY_TO_MIN_DISPERSION;
  if (check_coalescence(session.times, n, latency_usec) == 0) return;
  say(Level::VERBOSE, "Detected Interrupt Coalescence... \n");
  record_stage("coalescence_test");
  coalescence_test(coalescence_packet_size(calibration.max_packet_size,
                                           run_record.sender_is_local),
                   session, whole_usec(latency_usec));
}

void run_calibration(double rtt_ms, PathCalibration& calibration,
                     RateSamples& samples, TrainSession& session,
                     RunPlan& plan) {
  calibration.header_bytes = run_record.header_bytes;
  set_spacing_and_sizes(rtt_ms, calibration, session);
  run_record.rtt_ms = rtt_ms;
  run_record.probe_packet_bytes =
      calibration.max_packet_size + calibration.header_bytes;
  progress_stage(Stage::CALIBRATION, CALIBRATION_TRAINS,
                 calibration.train_spacing_ms);
  measure_min_dispersion(calibration);
  plan_stage_begins(plan, plan_clock_s());
  discover_max_train_length(calibration, samples, session, plan);
  check_for_coalescence(calibration, session, plan);
}

}  // namespace rcv
