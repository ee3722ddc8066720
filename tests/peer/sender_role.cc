#include "tests/peer/sender_role.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "tests/peer/net.h"
#include "tests/peer/pacing.h"
#include "tests/peer/plan.h"
#include "tests/peer/record.h"

namespace peer {

// Largest datagram a script may inject (the UDP limit over IPv4).
constexpr size_t MAX_DATAGRAM_BYTES = 65507;
constexpr int32_t MAX_TRAIN_LEN = 1000;
constexpr int STATUS_LIMIT = 3;
// Datagrams of one transmission that share a departure time leave in one
// sendmmsg call, up to this many: a loopback receiver then stamps them a
// fraction of a microsecond apart, as a coalescing interface would deliver
// them, where one sendto per packet spaces them by the system call's cost.
constexpr size_t MAX_BATCH = 1024;
// Datagrams one segmented send may carry: the limit of older kernels, and
// the bytes of one IPv4 datagram.
constexpr size_t MAX_SEGMENTS = 64;
constexpr size_t MAX_MERGED_BYTES = 65507;

struct SenderRun {
  int ctrl = -1;       // the accepted control connection; -1 once closed
  int udp = -1;        // source of the probes
  sockaddr_in to{};    // the receiver's address, probe port
  int32_t train_len = 3;
  int32_t size_bytes = 1500;
  int32_t spacing_ms = 0;  // SET_TRAIN_SPACING; only a literal sender pauses
  uint32_t train_seq = 0;  // transmissions so far
  uint32_t orders = 0;     // SEND_TRAIN orders so far
  std::vector<uint8_t> payload;
  // An answer read in the middle of a transmission, which the exchange
  // takes instead of reading one after it.
  bool have_answer = false;
  uint32_t answer = 0;
  Plan plan;
  Prng prng;
  // One probe header per planned datagram and the vectors that pair it
  // with the shared filler; built before a transmission starts, so the
  // sending loop only points at them.
  std::vector<std::array<uint8_t, proto::PROBE_HEADER_BYTES>> heads;
  std::vector<std::array<iovec, 2>> iovs;
  std::vector<mmsghdr> batch;
  // Set once a segmented send was refused; later bursts go out as batches.
  bool merge_refused = false;
};

// Reads and records until the receiver closes; the receiver's last words
// (CONTINUE_ROUND, TERMINATE) are what a scenario checks.
static void drain(SenderRun& run, FILE* record) {
  uint32_t word = 0;
  while (read_word(run.ctrl, word)) record_word(record, '<', word);
  record_line(record, "< EOF");
  close(run.ctrl);
  run.ctrl = -1;
}

static void put_header(std::span<uint8_t> head, const proto::ProbeHeader& h) {
  proto::put_be32(head, proto::PACKET_INDEX_OFFSET, h.packet_index);
  proto::put_be32(head, proto::TRAIN_SEQ_OFFSET, h.train_seq);
  proto::put_be32(head, proto::TRAIN_ID_OFFSET, h.train_id);
}

// Fills the header and vectors of every datagram of the plan (item i uses
// heads[i] and iovs[i]): the header bytes of the filler with the item's
// fields, then the rest of the filler up to the datagram's length.
static void prepare_datagrams(SenderRun& run) {
  const size_t n = run.plan.items.size();
  run.heads.resize(n);
  run.iovs.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const PlanItem& item = run.plan.items[i];
    if (item.kind != ItemKind::DATAGRAM) continue;
    std::array<uint8_t, proto::PROBE_HEADER_BYTES>& head = run.heads[i];
    std::copy_n(run.payload.begin(), head.size(), head.begin());
    put_header(head, item.header);
    const size_t len = std::min<size_t>(static_cast<size_t>(item.len), run.payload.size());
    const size_t in_head = std::min(len, head.size());
    run.iovs[i][0] = iovec{head.data(), in_head};
    run.iovs[i][1] = iovec{run.payload.data() + in_head, len - in_head};
  }
}

// Sends the datagrams items[first..end), all of len bytes, as one UDP
// segmented send. Returns false when the system refuses it.
static bool send_merged(SenderRun& run, size_t first, size_t end, size_t len) {
  alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(uint16_t))> control{};
  msghdr m{};
  m.msg_name = &run.to;
  m.msg_namelen = sizeof run.to;
  m.msg_iov = run.iovs[first].data();
  m.msg_iovlen = 2 * (end - first);  // the vectors of consecutive items are adjacent
  m.msg_control = control.data();
  m.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t segment = static_cast<uint16_t>(len);
  memcpy(CMSG_DATA(c), &segment, sizeof segment);
  return sendmsg(run.udp, &m, 0) >= 0;
}

// Sends items[first..end) one datagram per message in as few calls as the
// socket takes them.
static void send_each(SenderRun& run, size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) {
    mmsghdr& m = run.batch[i - first];
    m = mmsghdr{};
    m.msg_hdr.msg_name = &run.to;
    m.msg_hdr.msg_namelen = sizeof run.to;
    m.msg_hdr.msg_iov = run.iovs[i].data();
    m.msg_hdr.msg_iovlen = run.iovs[i].size();
  }
  size_t done = 0;
  // A full send buffer may take a part; the rest follows at once, as the
  // loss of a datagram is for the script to decide, not the socket.
  while (done < end - first) {
    const int n = sendmmsg(run.udp, run.batch.data() + done, static_cast<unsigned>(end - first - done), 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

static size_t datagram_len(const SenderRun& run, size_t i) {
  return run.iovs[i][0].iov_len + run.iovs[i][1].iov_len;
}

// Sends the datagrams from item first on that share its departure time,
// up to MAX_BATCH, in one call; with `merge`, runs of equal length go as
// segmented sends. Returns the index of the first item not sent.
static size_t send_batch(const Script& s, SenderRun& run, size_t first) {
  const std::vector<PlanItem>& items = run.plan.items;
  size_t end = first;
  while (end < items.size() && end - first < MAX_BATCH && items[end].kind == ItemKind::DATAGRAM &&
         items[end].offset_usec == items[first].offset_usec) {
    ++end;
  }
  if (!s.merge || run.merge_refused) {
    send_each(run, first, end);
    return end;
  }
  for (size_t from = first; from < end;) {
    const size_t len = datagram_len(run, from);
    size_t to = from + 1;
    while (to < end && to - from < MAX_SEGMENTS && datagram_len(run, to) == len &&
           (to - from + 1) * len <= MAX_MERGED_BYTES) {
      ++to;
    }
    // A single datagram, or one the system cannot segment, goes as it is.
    if (to - from < 2 || len == 0 || !send_merged(run, from, to, len)) {
      if (to - from >= 2 && len > 0) run.merge_refused = true;
      send_each(run, from, to);
    }
    from = to;
  }
  return end;
}

// Sends the plan's items at their offsets. Control messages written in the
// middle of the train are recorded afterwards, to keep the loop free of
// file writes. Returns false when the control connection was dropped.
static bool transmit(const Script& s, SenderRun& run, FILE* record) {
  std::array<uint32_t, 16> written{};
  size_t n_written = 0;
  bool dropped = false;
  prepare_datagrams(run);
  const std::vector<PlanItem>& items = run.plan.items;
  const int64_t start = monotonic_usec();
  // Merged bursts stand for a receiving interface's interrupts, which come
  // at least their period apart: a burst that leaves late moves every later
  // one back with it, where catching up would send two bursts at once (a
  // burst fewer, and a gap read as several times the rate). Unmerged
  // trains keep the plan's times, so a late packet leaves the train's
  // length as planned.
  int64_t late_usec = 0;
  for (size_t i = 0; i < items.size() && !dropped;) {
    const PlanItem& item = items[i];
    const int64_t due = start + late_usec + item.offset_usec;
    wait_until_usec(due);
    if (s.merge) late_usec += std::max<int64_t>(0, monotonic_usec() - due);
    switch (item.kind) {
      case ItemKind::DATAGRAM:
        i = send_batch(s, run, i);
        continue;
      case ItemKind::TRAIN_SENT:
      case ItemKind::TERMINATE: {
        const uint32_t word = item.kind == ItemKind::TERMINATE
                                  ? proto::make_ctrl_word(proto::TERMINATE, 0)
                                  : proto::make_ctrl_word(proto::TRAIN_SENT, item.value);
        send_word(run.ctrl, word);
        if (n_written < written.size()) written[n_written++] = word;
        // Holding the rest of the train until the receiver has answered
        // makes "TRAIN_SENT before the datagrams" a fact, not a race.
        if (item.await_answer && !run.have_answer) {
          if (!read_word(run.ctrl, run.answer)) run.answer = proto::CTRL_READ_FAILED;
          run.have_answer = true;
        }
        break;
      }
      case ItemKind::DROP:
        close(run.ctrl);
        run.ctrl = -1;
        dropped = true;
        break;
    }
    ++i;
  }
  // With `pause` the ordered pause lies between the train and its notice,
  // as a real sender keeps it; without, the notice follows at once, so
  // whole runs over loopback take seconds.
  if (!dropped && s.pause_sleeps) {
    wait_until_usec(monotonic_usec() + 1000000LL * (std::max(run.spacing_ms, 0) / 1000 + 1));
  } else if (!dropped && s.pause && run.spacing_ms > 0) {
    wait_until_usec(monotonic_usec() + 1000LL * run.spacing_ms);
  }
  if (!dropped && run.plan.final_train_sent) {
    const uint32_t word = proto::make_ctrl_word(proto::TRAIN_SENT, 0);
    send_word(run.ctrl, word);
    written[n_written++] = word;
  }
  for (size_t i = 0; i < n_written; ++i) record_word(record, '>', written[i]);
  if (dropped) record_line(record, "> DROP");
  return !dropped;
}

// How the command loop goes on after a train exchange.
enum class Next : uint8_t {
  READ,     // read the next order
  PENDING,  // the answer was an order: handle it next
  OVER,     // the run has ended
  LIMIT,    // the script's transmission limit was reached
};

// One SEND_TRAIN: transmissions until ACK, another order or the end.
static Next exchange(const Script& s, SenderRun& run, uint32_t id, FILE* record, uint32_t& pending) {
  ++run.orders;
  int32_t nacks = 0;
  for (;;) {
    if (run.train_seq >= static_cast<uint32_t>(s.limit)) {
      record_line(record, "limit reached");
      return Next::LIMIT;
    }
    Transmission tx;
    tx.seq = ++run.train_seq;
    tx.id = id;
    tx.order = run.orders;
    tx.train_len = run.train_len;
    tx.size_bytes = run.size_bytes;
    build_plan(s, tx, run.prng, run.plan);
    std::array<char, 160> line{};
    snprintf(line.data(), line.size(), "xmit seq=%u id=%u order=%u len=%d size=%d rate=%g lost=%d", tx.seq,
             tx.id, tx.order, tx.train_len, tx.size_bytes, run.plan.rate_mbps, run.plan.lost);
    record_line(record, line.data());
    const bool refused_before = run.merge_refused;
    const bool still_connected = transmit(s, run, record);
    if (run.merge_refused && !refused_before) record_line(record, "merge refused: bursts go out one datagram per message");
    if (!still_connected) return Next::OVER;
    if (run.plan.ends_run) {
      drain(run, record);
      return Next::OVER;
    }
    uint32_t answer = run.answer;
    const bool read_early = run.have_answer;
    run.have_answer = false;
    if (!read_early && !read_word(run.ctrl, answer)) answer = proto::CTRL_READ_FAILED;
    if (answer == proto::CTRL_READ_FAILED) {
      record_line(record, "< EOF");
      return Next::OVER;
    }
    record_word(record, '<', answer);
    // As the real sender: a repeat request that crossed the retransmission
    // is served by it, and the answer to the retransmission is still due.
    // A literal sender takes it as a new order instead.
    while (!s.literal && nacks > 0 && proto::ctrl_code(answer) == proto::SEND_TRAIN &&
           static_cast<uint32_t>(proto::ctrl_value(answer)) == id) {
      if (!read_word(run.ctrl, answer)) {
        record_line(record, "< EOF");
        return Next::OVER;
      }
      record_word(record, '<', answer);
    }
    const uint8_t code = proto::ctrl_code(answer);
    if (code == proto::ACK) return Next::READ;
    if (code != proto::NEG_ACK) {
      pending = answer;
      return Next::PENDING;
    }
    if (++nacks > s.give_up) {
      const uint32_t word = proto::make_ctrl_word(proto::TERMINATE, 0);
      send_word(run.ctrl, word);
      record_word(record, '>', word);
      drain(run, record);
      return Next::OVER;
    }
  }
}

// The filler is seeded from the script, so two runs of a scenario send
// the same bytes.
static void fill_payload(SenderRun& run, uint64_t seed) {
  Prng p{seed ^ 0x5eedull};
  run.payload.assign(MAX_DATAGRAM_BYTES, 0);
  for (size_t i = proto::PROBE_HEADER_BYTES; i < run.payload.size(); ++i)
    run.payload[i] = static_cast<uint8_t>(next_random(p));
  run.payload[proto::MAX_PROBE_BYTES - 1] = 0;
}

int run_sender_role(const Script& s, FILE* record) {
  SenderRun run;
  run.prng.state = s.seed;
  run.plan.items.reserve(2 * (MAX_TRAIN_LEN + 1) + MAX_RULES);
  run.heads.reserve(run.plan.items.capacity());
  run.iovs.reserve(run.plan.items.capacity());
  run.batch.resize(MAX_BATCH);
  fill_payload(run, s.seed);
  const int listener = listen_control();
  run.udp = probe_send_socket();
  sockaddr_in from{};
  run.ctrl = accept_control(listener, from);
  close(listener);
  run.to = from;
  run.to.sin_port = htons(proto::PROBE_PORT);

  uint32_t word = 0;
  for (int32_t i = 0; i < s.echoes; ++i) {
    if (!read_word(run.ctrl, word)) {
      record_line(record, "< EOF");
      return 0;
    }
    record_word(record, '<', word);
    if (!send_word(run.ctrl, word)) return 0;
  }
  bool have_pending = false;
  for (;;) {
    if (!have_pending && !read_word(run.ctrl, word)) {
      record_line(record, "< EOF");
      return 0;
    }
    if (!have_pending) record_word(record, '<', word);
    have_pending = false;
    const int32_t value = proto::ctrl_value(word);
    switch (proto::ctrl_code(word)) {
      case proto::SET_TRAIN_LEN:
        run.train_len = std::min(value, MAX_TRAIN_LEN);
        break;
      case proto::SET_PACKET_SIZE:
        run.size_bytes = std::clamp(value, proto::PROBE_HEADER_BYTES, proto::MAX_PROBE_BYTES);
        break;
      case proto::SET_TRAIN_SPACING:
        run.spacing_ms = std::clamp(value, 0, 60000);
        break;
      case proto::TERMINATE:
        // As the real sender: the receiver's TERMINATE ends the run at once.
        close(run.ctrl);
        return 0;
      case proto::SEND_TRAIN: {
        const Next next = exchange(s, run, static_cast<uint32_t>(value), record, word);
        if (next == Next::OVER) return 0;
        if (next == Next::LIMIT) return STATUS_LIMIT;
        have_pending = next == Next::PENDING;
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace peer
