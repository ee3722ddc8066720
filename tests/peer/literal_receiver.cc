#include "tests/peer/literal_receiver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "receiver/calibration.h"
#include "receiver/phase_one.h"
#include "receiver/phase_two.h"
#include "receiver/preliminary.h"
#include "receiver/run.h"
#include "receiver/selection.h"
#include "receiver/state.h"
#include "receiver/stats.h"
#include "receiver/train.h"
#include "tests/peer/net.h"
#include "tests/peer/record.h"

namespace peer {

// The stage constants of the run, as the real receiver has them.
constexpr int32_t PRELIMINARY_TRAINS = 7;
constexpr int32_t PRELIMINARY_MAX_LEN = 10;

struct LiteralRun {
  const Script* s = nullptr;
  FILE* record = nullptr;
  int ctrl = -1;
  int udp = -1;
  int32_t train_id = 1;
  bool retransmit_pending = false;  // the one flag every stage reads
  rcv::TrainTimes times;
  std::vector<uint8_t> buf;
  // What the summary reports.
  uint32_t last_seq = 0;      // highest train_seq seen: transmissions made
  uint32_t lost_seq = 0;      // last train_seq a drop rule hit
  int32_t transmissions_hit = 0;  // transmissions a drop rule hit
  int32_t requests = 0;       // SEND_TRAIN written
};

static uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

static double unit_of(uint64_t x) { return static_cast<double>(mix(x) >> 11) / 9007199254740992.0; }

// Whether a `lose` rule drops packet index of transmission seq on its way
// in: the path's loss, played at the receiving end. Only the selectors a
// receiver can tell from the header apply (seq, every, prob).
static bool dropped(const Script& s, uint32_t seq, uint32_t index) {
  for (size_t r = 0; r < s.rules.size(); ++r) {
    const Rule& rule = s.rules[r];
    if (rule.action != Action::LOSE || static_cast<uint32_t>(rule.index) != index) continue;
    switch (rule.select) {
      case Select::SEQ:
        if (seq == rule.select_arg) return true;
        break;
      case Select::EVERY:
        if (rule.select_arg > 0 && seq % rule.select_arg == 0) return true;
        break;
      case Select::PROB:
        if (unit_of(s.seed ^ (uint64_t{seq} << 20) ^ r) < rule.probability) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

static void say_word(LiteralRun& run, uint32_t word) {
  record_word(run.record, '>', word);
  if (!send_word(run.ctrl, word)) {
    record_line(run.record, "write failed");
    exit(LITERAL_ENDED);
  }
}

static void order(LiteralRun& run, uint8_t code, int32_t value) { say_word(run, proto::make_ctrl_word(code, value)); }

static void summary(LiteralRun& run) {
  fprintf(run.record, "summary transmissions=%u hit=%d requests=%d\n", run.last_seq, run.transmissions_hit,
          run.requests);
  fflush(run.record);
}

// The end of a run: CONTINUE_ROUND, TERMINATE, close, exit.
[[noreturn]] static void terminate_session(LiteralRun& run, int status) {
  summary(run);
  send_word(run.ctrl, proto::make_ctrl_word(proto::CONTINUE_ROUND, 0));
  send_word(run.ctrl, proto::make_ctrl_word(proto::TERMINATE, 0));
  record_line(run.record, "> CONTINUE_ROUND 0");
  record_line(run.record, "> TERMINATE 0");
  close(run.ctrl);
  fclose(run.record);
  exit(status);
}

// The arrival time of packet index of a transmission that reached the
// host at first: over an emulated link of the script's pace, the rate of
// each train scaled by a draw from its id, so a retransmission arrives as
// its first transmission would have.
static proto::Timestamp paced_time(const Script& s, const proto::Timestamp& first, int32_t train_id,
                                   uint32_t index, int32_t bytes) {
  const double factor = 1.0 + s.pace_noise * (2.0 * unit_of(s.seed * 7919 + static_cast<uint64_t>(train_id)) - 1.0);
  const double usec = index * (bytes + proto::IP_UDP_HEADER_BYTES) * 8.0 / (s.pace_mbps * factor);
  const int64_t total = first.usec + static_cast<int64_t>(usec);
  return proto::Timestamp{first.sec + total / 1000000, total % 1000000};
}

// Reads every datagram queued now into the reception state.
static void take_datagrams(LiteralRun& run, int32_t n, rcv::Reception& rec, bool& have_first,
                           proto::Timestamp& first) {
  for (;;) {
    // The arrival is the kernel's receive stamp: the exchange is the
    // letter's, but the times it measures stay those of the link, not of
    // this process's scheduling on a busy host.
    iovec io{run.buf.data(), run.buf.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = recvmsg(run.udp, &message, MSG_DONTWAIT);
    if (got < 0) return;
    proto::Timestamp now = proto::time_of_day();
    timespec kernel{};
    const timespec* stamped = rcv::kernel_stamp(message, kernel);
    rcv::ArrivalTime at = stamped != nullptr ? rcv::arrival_from_kernel(*stamped) : rcv::arrival_from_clock(now);
    proto::ProbeHeader h;
    if (!proto::read_probe_header(std::span<const uint8_t>(run.buf.data(), static_cast<size_t>(got)), h)) continue;
    run.last_seq = std::max(run.last_seq, h.train_seq);
    if (dropped(*run.s, h.train_seq, h.packet_index)) {
      if (h.train_seq != run.lost_seq) ++run.transmissions_hit;
      run.lost_seq = h.train_seq;
      continue;
    }
    if (run.s->pace_mbps > 0.0) {
      if (!have_first) first = now;
      have_first = true;
      at = rcv::arrival_from_clock(paced_time(*run.s, first, run.train_id, h.packet_index, static_cast<int32_t>(got)));
    }
    if (rec.expected >= 0 && rec.expected <= n) run.times.at[static_cast<size_t>(rec.expected)] = at;
    rcv::accept_datagram(rec, h, static_cast<uint32_t>(run.train_id));
  }
}

// One train, to the letter: the id advances unless a repetition is
// pending, SEND_TRAIN is written every time, and the first control message
// that comes ends the train.
static int recv_train(LiteralRun& run, int32_t n) {
  run.times.at.assign(static_cast<size_t>(n + 1), rcv::ArrivalTime{});
  if (!run.retransmit_pending) ++run.train_id;
  order(run, proto::SEND_TRAIN, run.train_id);
  ++run.requests;
  rcv::Reception rec;
  bool have_first = false;
  proto::Timestamp first{};
  std::array<pollfd, 2> fds = {{{run.udp, POLLIN, 0}, {run.ctrl, POLLIN, 0}}};
  for (;;) {
    const int ready = poll(fds.data(), fds.size(), LITERAL_WAIT_MS);
    if (ready == 0) {
      record_line(run.record, "stuck: nothing from the sender");
      summary(run);
      exit(LITERAL_STUCK);
    }
    if (ready < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) take_datagrams(run, n, rec, have_first, first);
    if (fds[1].revents != 0) break;
  }
  // Datagrams that came before the notice were in the socket first.
  take_datagrams(run, n, rec, have_first, first);
  uint32_t word = 0;
  if (!read_word(run.ctrl, word)) {
    record_line(run.record, "< EOF");
    summary(run);
    exit(LITERAL_ENDED);
  }
  record_word(run.record, '<', word);
  if (word != proto::make_ctrl_word(proto::TRAIN_SENT, 0)) {
    fputs("\n\nSender sent terminate signal. Exiting...\n", stdout);
    terminate_session(run, LITERAL_ENDED);
  }
  if (rec.expected == n + 1) {
    run.retransmit_pending = false;
    order(run, proto::ACK, 0);
    return rec.result;
  }
  run.retransmit_pending = true;
  order(run, proto::NEG_ACK, 0);
  return rcv::TRAIN_BAD;
}

static double measure_rtt(LiteralRun& run) {
  uint32_t word = 0;
  int64_t sum_usec = 0;
  for (int i = 0; i < 10; ++i) {
    const proto::Timestamp before = proto::time_of_day();
    send_word(run.ctrl, proto::make_ctrl_word(proto::ECHO_PROBE, 0));
    if (!read_word(run.ctrl, word)) exit(LITERAL_ENDED);
    if (i > 0) sum_usec += static_cast<int64_t>(proto::time_diff_usec(before, proto::time_of_day()));
  }
  return static_cast<double>(sum_usec) / 9000.0;
}

static void calibrate(LiteralRun& run, rcv::PathCalibration& cal, rcv::RateSamples& samples) {
  const Script& s = *run.s;
  cal.rtt_ms = measure_rtt(run);
  cal.train_spacing_ms = s.literal_spacing_ms >= 0 ? s.literal_spacing_ms : rcv::train_spacing_for_rtt(cal.rtt_ms);
  order(run, proto::SET_TRAIN_SPACING, cal.train_spacing_ms);
  int segment = 0;
  socklen_t len = sizeof segment;
  getsockopt(run.ctrl, IPPROTO_TCP, TCP_MAXSEG, &segment, &len);
  rcv::set_packet_sizes(s.literal_size > 0 ? s.literal_size - 12 : segment, cal);
  order(run, proto::MAX_PACKET_SIZE, cal.max_packet_size);
  if (s.latency_usec > 0) {
    cal.min_dispersion = 3.0 * s.latency_usec;
  } else {
    static std::array<uint8_t, proto::MAX_PROBE_BYTES> payload{};
    std::array<double, rcv::LATENCY_PROBES> usec{};
    rcv::probe_local_latency(run.udp, payload, cal.max_packet_size, usec, rcv::LATENCY_PROBE_TIMEOUT_MS);
    cal.min_dispersion = rcv::min_dispersion_from_latency(usec);
  }

  // Maximum train length discovery.
  run.train_id = 1;
  order(run, proto::SET_PACKET_SIZE, cal.max_packet_size);
  rcv::Discovery d;
  while (!d.done) {
    const int32_t n = d.length;
    if (!run.retransmit_pending) order(run, proto::SET_TRAIN_LEN, n);
    const int result = recv_train(run, n);
    double disp = 0.0;
    double rate = 0.0;
    if (result == rcv::TRAIN_GOOD) {
      disp = rcv::train_dispersion_usec(run.times, n);
      rate = static_cast<double>((n - 1) * cal.packet_bits) / disp;
    }
    const rcv::DiscoveryStep step = rcv::discovery_step(d, result, disp, cal.min_dispersion, cal.train_spacing_ms);
    if (step.good && step.keep_rate && samples.count < rcv::MAX_RATE_SAMPLES) samples.rates[samples.count++] = rate;
    if (step.double_spacing) order(run, proto::SET_TRAIN_SPACING, 2 * cal.train_spacing_ms);
  }
  cal.max_train_length = d.last_good;
  // The fault this mode is for: the train discovery gave up on is still
  // being retransmitted, and its notice is never read here.
  run.retransmit_pending = false;
  fprintf(run.record, "max_train_length %d\n", cal.max_train_length);

  // The coalescence check's train (the test itself is left out: it is the
  // same exchange with other lengths).
  order(run, proto::SET_TRAIN_LEN, cal.max_train_length);
  while (recv_train(run, cal.max_train_length) != rcv::TRAIN_GOOD) {
  }
}

// Receives good trains of length n until count have been good; appends the
// accepted rates for bits per train. Returns how many were ignored.
static int32_t measure(LiteralRun& run, int32_t n, int32_t count, int32_t bits, double min_dispersion,
                       std::span<double> rates, int32_t& stored) {
  int32_t ignored = 0;
  for (int32_t good = 0; good < count;) {
    if (recv_train(run, n) != rcv::TRAIN_GOOD) continue;
    ++good;
    const double disp = rcv::train_dispersion_usec(run.times, n);
    if (disp > (n - 1) * min_dispersion && stored < static_cast<int32_t>(rates.size())) {
      rates[static_cast<size_t>(stored++)] = bits / disp;
    } else {
      ++ignored;
    }
  }
  return ignored;
}

[[noreturn]] static void finish(LiteralRun& run, double low, double high) {
  printf("Final capacity estimate : %.3f Mbps to %.3f Mbps\n", low, high);
  fflush(stdout);
  fprintf(run.record, "estimate %.3f %.3f\n", low, high);
  terminate_session(run, 0);
}

int run_literal_receiver(const Script& script, int ctrl, int udp, FILE* record) {
  // The real receiver's statistics print to its log and screen; here they
  // stay silent.
  rcv::log_file = nullptr;
  rcv::screen = nullptr;
  rcv::normal_output = false;
  rcv::verbose_output = false;
  LiteralRun run;
  run.s = &script;
  run.record = record;
  run.ctrl = ctrl;
  run.udp = udp;
  rcv::enable_receive_timestamps(udp);
  run.buf.assign(65536, 0);
  // Orders follow answers at once; waiting for the sender's delayed ACK
  // would stretch a test's run tenfold, and changes nothing of the exchange.
  const int on = 1;
  setsockopt(ctrl, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  static rcv::PathCalibration cal;
  static rcv::RateSamples samples;
  calibrate(run, cal, samples);

  // Preliminary measurements.
  order(run, proto::SET_PACKET_SIZE, cal.max_packet_size);
  for (int32_t n = 2; n <= std::min(cal.max_train_length, PRELIMINARY_MAX_LEN); ++n) {
    if (!run.retransmit_pending) order(run, proto::SET_TRAIN_LEN, n);
    measure(run, n, PRELIMINARY_TRAINS, (n - 1) * cal.packet_bits, cal.min_dispersion, samples.rates, samples.count);
  }
  if (samples.count < rcv::MIN_PRELIMINARY_RATES) terminate_session(run, LITERAL_ENDED);
  const rcv::PreliminaryResult pre = rcv::preliminary_statistics(samples);
  if (rcv::quick_termination_due(pre.std_dev / pre.mean_rate, script.quick)) {
    const rcv::CapacityRange r = rcv::range_around(pre.mean_rate, pre.bin_width);
    finish(run, r.low, r.high);
  }

  // Phase I.
  sleep(1);
  static rcv::PhaseOneResult one;
  const rcv::PhaseOnePlan plan = rcv::plan_phase_one(cal);
  rcv::PhaseOneStep step{plan.train_length, plan.packet_size};
  order(run, proto::SET_TRAIN_SPACING, cal.train_spacing_ms);
  run.retransmit_pending = false;
  samples.count = 0;
  bool aborted = false;
  for (int32_t i = 0; i < rcv::PHASE_ONE_STEPS && !aborted; ++i) {
    if (!run.retransmit_pending) {
      order(run, proto::SET_PACKET_SIZE, step.packet_size);
      order(run, proto::SET_TRAIN_LEN, step.train_length);
    }
    const int32_t n = step.train_length;
    const int32_t ignored = measure(run, n, rcv::PHASE_ONE_TRAINS_PER_STEP,
                                    (n - 1) * (step.packet_size + proto::IP_UDP_HEADER_BYTES) * 8, cal.min_dispersion,
                                    samples.rates, samples.count);
    aborted = rcv::advance_phase_one(plan, cal.max_packet_size, ignored, step) == rcv::StepVerdict::ABORT;
  }
  one.completed = !aborted;
  if (one.completed) {
    one.sorted_count = std::max(samples.count - 1, 0);
    rcv::sort_ascending(std::span<const double>(samples.rates), samples.sorted, one.sorted_count);
    static std::array<int16_t, rcv::MAX_RATE_SAMPLES> available{};
    rcv::collect_modes(samples.sorted, one.sorted_count, pre.bin_width, available, one.modes, "", rcv::Level::LOG_ONLY);
  }

  // Phase II.
  sleep(1);
  order(run, proto::SET_TRAIN_SPACING, 2 * cal.train_spacing_ms);
  order(run, proto::SET_TRAIN_LEN, cal.max_train_length);
  order(run, proto::SET_PACKET_SIZE, cal.max_packet_size);
  ++run.train_id;
  static rcv::PhaseTwoRates two;
  static rcv::ModeTable two_modes;
  const int32_t n = cal.max_train_length;
  measure(run, n, rcv::PHASE_TWO_TRAINS, (n - 1) * (cal.max_packet_size + proto::IP_UDP_HEADER_BYTES) * 8,
          cal.min_dispersion, two.rates, two.count);
  const int32_t sorted = std::max(two.count - 1, 0);
  rcv::sort_ascending(std::span<const double>(two.rates), two.sorted, sorted);
  static std::array<int16_t, rcv::PHASE_TWO_TRAINS> available_two{};
  rcv::collect_modes(two.sorted, sorted, pre.bin_width, available_two, two_modes, "", rcv::Level::LOG_ONLY);
  if (two.count < rcv::MIN_PHASE_TWO_RATES) terminate_session(run, LITERAL_ENDED);
  const double adr =
      rcv::estimate_adr(two_modes, sorted, rcv::phase_two_statistics(two.sorted, two.count), pre.mean_rate);
  const rcv::CapacityChoice choice = rcv::choose_capacity(one, adr, pre.bin_width);
  finish(run, choice.range.low, choice.range.high);
}

}  // namespace peer
