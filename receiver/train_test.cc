#include "receiver/train.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "common/address.h"
#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "receiver/control.h"
#include "receiver/probe_filter.h"
#include "receiver/state.h"

namespace rcv {
namespace {

// ---------------------------------------------------------------------------
// The acceptance rules on their own.

struct Datagram {
  uint32_t index;
  uint32_t seq;
  uint32_t id;
};

struct RuleCase {
  const char* name;
  std::vector<Datagram> datagrams;
  int32_t expected_index;  // next index wanted after the sequence
  int32_t result;
};

constexpr uint32_t ID = 5;
constexpr uint32_t SEQ = 9;

TEST(AcceptDatagram, RulesInTheirOrder) {
  const RuleCase cases[] = {
      {"whole train in order", {{0, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID}}, 3,
       TRAIN_GOOD},
      {"lost packet stops the count",
       {{0, SEQ, ID}, {1, SEQ, ID}, {3, SEQ, ID}, {4, SEQ, ID}}, 2, TRAIN_GOOD},
      {"duplicate of an earlier packet is ignored",
       {{0, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID}, {1, SEQ, ID}, {3, SEQ, ID}},
       4, TRAIN_GOOD},
      {"foreign id after packet 0", {{0, SEQ, ID}, {1, SEQ, 4}, {1, SEQ, ID}},
       2, TRAIN_FOREIGN},
      {"foreign id before packet 0 is forgotten",
       {{1, SEQ, 4}, {0, SEQ, ID}, {1, SEQ, ID}}, 2, TRAIN_GOOD},
      {"straggler of an earlier transmission",
       {{0, SEQ, ID}, {1, SEQ, ID}, {3, SEQ - 1, ID}, {2, SEQ, ID}}, 3,
       TRAIN_BAD},
      {"second packet 0 restarts at 1",
       {{0, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID}, {0, SEQ + 1, ID}}, 1,
       TRAIN_GOOD},
      {"restart clears an earlier disturbance",
       {{0, SEQ, ID}, {5, SEQ + 3, ID}, {0, SEQ + 1, ID}, {1, SEQ + 1, ID}}, 2,
       TRAIN_GOOD},
      {"index far above the train", {{0, SEQ, ID}, {0xFFFFFFFFu, SEQ, ID}}, 1,
       TRAIN_GOOD},
      {"index far above with another seq", {{0, SEQ, ID}, {70000, 1, ID}}, 1,
       TRAIN_BAD},
      {"nothing before packet 0 counts", {{1, SEQ, ID}, {2, SEQ, ID}}, 0,
       TRAIN_BAD},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reception reception;
    for (const Datagram& d : c.datagrams) {
      accept_datagram(reception, proto::ProbeHeader{d.index, d.seq, d.id}, ID);
    }
    EXPECT_EQ(reception.expected, c.expected_index);
    EXPECT_EQ(reception.result, c.result);
  }
}

// The receiver's own rules: every datagram of the current train counts,
// and anything beyond the one transmission the sender makes disturbs it.
struct TakeCase {
  const char* name;
  std::vector<Datagram> datagrams;
  int32_t expected_index;
  int32_t result;
  size_t other_port_from = SIZE_MAX;  // datagrams from here on: other port
};

TEST(TakeDatagram, ATrainIsWhatTheSenderSentOnce) {
  constexpr int32_t N = 3;
  const std::vector<Datagram> train = {
      {0, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID}, {3, SEQ, ID}};
  auto with = [&](std::vector<Datagram> before, std::vector<Datagram> after) {
    before.insert(before.end(), train.begin(), train.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const TakeCase cases[] = {
      {"the sender's train", train, 4, TRAIN_GOOD},
      {"another train's datagram", with({}, {{1, SEQ, 4}}), 4, TRAIN_FOREIGN},
      {"another train's datagram before packet 0 is forgotten",
       with({{2, SEQ, 4}}, {}), 4, TRAIN_GOOD},
      {"a lost packet leaves it incomplete, undisturbed",
       {{0, SEQ, ID}, {1, SEQ, ID}, {3, SEQ, ID}}, 2, TRAIN_GOOD},
      {"a copy after it was complete", with({}, {{3, SEQ, ID}}), 4, TRAIN_BAD},
      {"a whole copy after it, restarting at packet 0",
       with({}, train), 4, TRAIN_BAD},
      {"a copy after it with another train_seq",
       with({}, {{0, SEQ + 1, ID}}), 4, TRAIN_BAD},
      {"a forger's packet 0 after the genuine one",
       {{0, SEQ, ID}, {0, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID}, {3, SEQ, ID}},
       4, TRAIN_BAD},
      {"a forger's 1..N racing after the genuine packet 0",
       {{0, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID}, {3, SEQ, ID},
        {1, SEQ, ID}, {2, SEQ, ID}, {3, SEQ, ID}},
       4, TRAIN_BAD},
      {"an index seen twice inside the train",
       {{0, SEQ, ID}, {1, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID}, {3, SEQ, ID}},
       4, TRAIN_BAD},
      {"a second packet 0 inside the train",
       {{0, SEQ, ID}, {1, SEQ, ID}, {0, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID},
        {3, SEQ, ID}},
       4, TRAIN_BAD},
      {"an index above the train",
       {{0, SEQ, ID}, {1, SEQ, ID}, {4, SEQ, ID}, {2, SEQ, ID}, {3, SEQ, ID}},
       4, TRAIN_BAD},
      {"in order, but of another transmission",
       {{0, SEQ, ID}, {1, SEQ, ID}, {2, SEQ + 1, ID}, {3, SEQ, ID}}, 2,
       TRAIN_BAD},
      {"more datagrams than the train has, none before its end",
       {{0, SEQ, ID}, {2, SEQ, ID}, {1, SEQ, ID}, {2, SEQ, ID}, {3, SEQ, ID}},
       4, TRAIN_BAD},
      {"a copy from another port of the sender's host",
       with({}, {{1, SEQ, ID}}), 4, TRAIN_BAD, 4},
      {"the whole train from another port", train, 0, TRAIN_BAD, 0},
      {"another train's datagram from another port",
       with({}, {{1, SEQ, 4}}), 4, TRAIN_FOREIGN, 4},
      {"the current id before packet 0 is no transmission yet",
       with({{2, SEQ + 1, ID}}, {}), 4, TRAIN_GOOD},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reception reception;
    for (size_t k = 0; k < c.datagrams.size(); ++k) {
      const Datagram& d = c.datagrams[k];
      take_datagram(reception, proto::ProbeHeader{d.index, d.seq, d.id}, ID, N,
                    k < c.other_port_from);
    }
    EXPECT_EQ(reception.expected, c.expected_index);
    EXPECT_EQ(reception.result, c.result);
  }
}

TEST(ArrivalTime, KernelStampOnlyWhenItLiesInsideTheExchange) {
  struct Case {
    const char* name;
    bool has_stamp;
    timespec kernel;
    ArrivalTime expected;
  };
  // Clock readings of the request and of the return of the receive.
  const proto::Timestamp request{100, 500000};
  const proto::Timestamp returned{100, 900000};
  const ArrivalTime fallback{100, 900000000};
  const Case cases[] = {
      {"no stamp: time of day", false, {}, fallback},
      {"inside: the kernel's, to the nanosecond",
       true,
       {100, 600000999},
       {100, 600000999}},
      {"equal to the request", true, {100, 500000000}, {100, 500000000}},
      {"before the request is not trusted", true, {100, 499999999}, fallback},
      // The reading after the receive is truncated: a stamp inside its
      // microsecond came before the return.
      {"inside the microsecond of the return",
       true,
       {100, 900000999},
       {100, 900000999}},
      {"after the receive returned is not trusted",
       true,
       {100, 900001000},
       fallback},
      {"ten milliseconds off", true, {100, 490000000}, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrivalTime t = choose_arrival_time(c.has_stamp ? &c.kernel : nullptr,
                                              request, returned);
    EXPECT_EQ(t.sec, c.expected.sec);
    EXPECT_EQ(t.nsec, c.expected.nsec);
  }
}

// ---------------------------------------------------------------------------
// recv_train through real sockets: a socket pair stands for the control
// connection, a loopback UDP socket on a free port for sock_udp, and a
// thread plays the sender.

struct Probe {
  uint32_t index;
  int32_t seq_offset;  // added to the transmission's train_seq
  int32_t id_offset;   // added to the requested train id
  size_t bytes;
  bool from_stranger = false;  // sent from another loopback address
  bool from_other_port = false;  // the sender's address, another socket
};

// What the scripted sender does for one transmission.
struct SenderScript {
  std::vector<Probe> probes;
  bool train_sent_first = false;      // TRAIN_SENT before any probe
  uint32_t end_word = 16;             // the word sent after the probes
  bool close_instead = false;         // drop the connection after the probes
  bool silent = false;                // read the request, then say nothing
  // A retransmission after a NEG_ACK: the sender sends it unasked, so no
  // request is read first.
  bool unrequested = false;
  // Pause between the last probe and the notice sent after them. A
  // loopback datagram may still wait in the kernel's backlog when sendto
  // returns (on a busy host its delivery is left to a kernel thread), while
  // the notice on the socket pair is there at once; the real sender pauses
  // for the train spacing here.
  int notice_pause_ms = 20;
  // Probes from this position on are sent only once the answer has been
  // read: the receiver has ended its receive by then, so they are late
  // whatever the scheduling.
  size_t late_from = SIZE_MAX;
  // The probes, the pause and the notice all come before the request is
  // read: the notice is there from the start of the receive.
  bool before_request = false;
};

struct SenderRecord {
  uint32_t request = 0;  // the SEND_TRAIN word
  uint32_t answer = 0;   // the ACK / NEG_ACK word
};

struct Harness {
  int ctrl[2] = {-1, -1};   // [0] receiver side, [1] sender side
  int udp_out = -1;
  int udp_stranger = -1;  // bound to 127.0.0.2: a third host
  int udp_other_port = -1;  // the sender's host, not its probe socket
  sockaddr_in probe_address{};
  Harness() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ctrl), 0);
    sock_tcp = ctrl[0];
    sock_udp = socket(AF_INET, SOCK_DGRAM, 0);
    probe_address.sin_family = AF_INET;
    probe_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(sock_udp, reinterpret_cast<sockaddr*>(&probe_address),
                   sizeof(probe_address)),
              0);
    socklen_t length = sizeof(probe_address);
    getsockname(sock_udp, reinterpret_cast<sockaddr*>(&probe_address), &length);
    enable_receive_timestamps(sock_udp);
    udp_out = socket(AF_INET, SOCK_DGRAM, 0);
    udp_stranger = socket(AF_INET, SOCK_DGRAM, 0);
    udp_other_port = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stranger{};
    stranger.sin_family = AF_INET;
    stranger.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    EXPECT_EQ(bind(udp_stranger, reinterpret_cast<sockaddr*>(&stranger),
                   sizeof(stranger)),
              0);
    probe_filter = ProbeFilter{};
  }
  ~Harness() {
    close(ctrl[0]);
    if (ctrl[1] >= 0) close(ctrl[1]);
    close(sock_udp);
    close(udp_out);
    close(udp_stranger);
    close(udp_other_port);
    probe_filter = ProbeFilter{};
    sock_tcp = -1;
    sock_udp = -1;
  }
};

struct SenderThreadArg {
  Harness* harness;
  const SenderScript* script;
  SenderRecord* record;
  uint32_t train_seq;
  uint32_t id;  // the id of an unrequested retransmission
};

static void send_probe(Harness& h, const Probe& p, uint32_t seq, uint32_t id) {
  std::array<uint8_t, 1600> packet{};
  proto::put_be32(packet, proto::PACKET_INDEX_OFFSET, p.index);
  proto::put_be32(packet, proto::TRAIN_SEQ_OFFSET, seq + p.seq_offset);
  proto::put_be32(packet, proto::TRAIN_ID_OFFSET, id + p.id_offset);
  const int out = p.from_stranger     ? h.udp_stranger
                  : p.from_other_port ? h.udp_other_port
                                      : h.udp_out;
  sendto(out, packet.data(),
         p.bytes, 0,
         reinterpret_cast<const sockaddr*>(&h.probe_address),
         sizeof(h.probe_address));
}

static void pause_ms(int ms) {
  if (ms <= 0) return;
  pollfd none{-1, 0, 0};
  poll(&none, 0, ms);
}

// Plays one transmission of the sender and reads the answer to it. id is
// the train id of the last train requested.
static void play_transmission(Harness& h, const SenderScript& script,
                              SenderRecord& record, uint32_t train_seq,
                              uint32_t id) {
  proto::CtrlBytes buf{};
  const size_t on_time = std::min(script.late_from, script.probes.size());
  if (script.before_request) {
    // The receiver is about to request the next id, or to take the
    // retransmission of this one.
    const uint32_t coming = script.unrequested ? id : id + 1;
    for (size_t k = 0; k < on_time; ++k) {
      send_probe(h, script.probes[k], train_seq, coming);
    }
    pause_ms(script.notice_pause_ms);
    proto::send_ctrl_msg(h.ctrl[1], script.end_word);
  }
  if (!script.unrequested) {
    record.request = proto::recv_ctrl_msg(h.ctrl[1], buf, false);
    id = static_cast<uint32_t>(proto::ctrl_value(record.request));
  }
  if (script.silent) {
    // Holds the connection open until the receiver closes it.
    proto::recv_ctrl_msg(h.ctrl[1], buf, false);
    return;
  }
  if (!script.before_request) {
    if (script.train_sent_first) proto::send_ctrl_msg(h.ctrl[1], 16);
    for (size_t k = 0; k < on_time; ++k) {
      send_probe(h, script.probes[k], train_seq, id);
    }
    if (script.close_instead) {
      close(h.ctrl[1]);
      h.ctrl[1] = -1;
      return;
    }
    if (!script.train_sent_first) {
      pause_ms(script.notice_pause_ms);
      proto::send_ctrl_msg(h.ctrl[1], script.end_word);
    }
  }
  record.answer = proto::recv_ctrl_msg(h.ctrl[1], buf, false);
  for (size_t k = on_time; k < script.probes.size(); ++k) {
    send_probe(h, script.probes[k], train_seq, id);
  }
}

static void* play_sender(void* raw) {
  auto* arg = static_cast<SenderThreadArg*>(raw);
  play_transmission(*arg->harness, *arg->script, *arg->record, arg->train_seq,
                    arg->id);
  return nullptr;
}

// Runs one recv_train of length n against the script. A retransmission
// is played unrequested whenever the last train was answered NEG_ACK.
static int run_train(Harness& h, int32_t n, TrainSession& session,
                     SenderScript script, SenderRecord& record,
                     uint32_t train_seq = 1) {
  script.unrequested = session.retransmit_pending;
  SenderThreadArg arg{&h, &script, &record, train_seq,
                      static_cast<uint32_t>(session.train_id)};
  pthread_t sender;
  pthread_create(&sender, nullptr, play_sender, &arg);
  const int result = recv_train(n, session);
  pthread_join(sender, nullptr);
  return result;
}

static std::vector<Probe> whole_train(uint32_t n, size_t bytes = 100) {
  std::vector<Probe> probes;
  for (uint32_t k = 0; k <= n; ++k) probes.push_back({k, 0, 0, bytes});
  return probes;
}

constexpr uint32_t ACK_WORD = 4;
constexpr uint32_t NEG_ACK_WORD = 17;

TEST(RecvTrain, WholeTrainIsAckedWithEverySlotStamped) {
  Harness h;
  TrainSession session;
  SenderRecord record;
  EXPECT_EQ(run_train(h, 10, session, SenderScript{whole_train(10)}, record),
            TRAIN_GOOD);
  EXPECT_EQ(session.train_id, 2);  // the first train requested carries id 2
  EXPECT_EQ(record.request, proto::make_ctrl_word(proto::SEND_TRAIN, 2));
  EXPECT_EQ(record.answer, ACK_WORD);
  EXPECT_FALSE(session.retransmit_pending);
  const TrainTimes& times = session.times;
  ASSERT_EQ(times.at.size(), 11u);
  int32_t finer_than_usec = 0;
  for (size_t k = 1; k < times.at.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(times.at[k].sec, 0);
    EXPECT_GE(arrival_diff_usec(times.at[k - 1], times.at[k]), 0.0);
    if (times.at[k].nsec % 1000 != 0) ++finer_than_usec;
  }
  // The kernel stamps in nanoseconds: all ten landing on whole
  // microseconds would mean they were cut to the clock's resolution.
  EXPECT_GT(finer_than_usec, 0);
}

TEST(RecvTrain, ResultsAndAnswersThroughTheReceivePath) {
  struct Case {
    const char* name;
    int32_t n;  // train length requested
    SenderScript script;
    int result;
    uint32_t answer;
    bool pending;
  };
  std::vector<Probe> lost3 = whole_train(10);
  lost3.erase(lost3.begin() + 3);
  std::vector<Probe> dup2 = whole_train(10);
  dup2.insert(dup2.begin() + 5, Probe{2, 0, 0, 100});
  std::vector<Probe> foreign_after = whole_train(5);
  foreign_after.insert(foreign_after.begin() + 2, Probe{1, 0, -1, 100});
  std::vector<Probe> foreign_before = whole_train(5);
  foreign_before.insert(foreign_before.begin(), Probe{3, 0, -1, 100});
  std::vector<Probe> straggler = whole_train(5);
  straggler.insert(straggler.begin() + 3, Probe{4, -1, 0, 100});
  std::vector<Probe> short_ones = whole_train(5);
  short_ones.insert(short_ones.begin() + 2, Probe{0, 0, 0, 19});
  short_ones.insert(short_ones.begin() + 4, Probe{0, 0, 0, 1});
  std::vector<Probe> extra_after = whole_train(3);
  for (int i = 0; i < 10; ++i) extra_after.push_back(Probe{3, 0, 0, 100});
  extra_after.push_back(Probe{9, 0, 0, 100});
  std::vector<Probe> restart = whole_train(5);
  restart.insert(restart.begin() + 3, Probe{0, 0, 0, 100});
  const Case cases[] = {
      {"packet 3 lost", 10, {lost3}, TRAIN_BAD, NEG_ACK_WORD, true},
      {"duplicate of packet 2 after packet 4 disturbs it", 10, {dup2},
       TRAIN_BAD, ACK_WORD, false},
      {"foreign id after packet 0", 5, {foreign_after}, TRAIN_FOREIGN, ACK_WORD,
       false},
      {"foreign id before packet 0", 5, {foreign_before}, TRAIN_GOOD, ACK_WORD,
       false},
      {"straggler of an earlier transmission", 5, {straggler}, TRAIN_BAD,
       ACK_WORD, false},
      {"datagrams shorter than the header are ignored", 5, {short_ones},
       TRAIN_GOOD, ACK_WORD, false},
      {"datagrams after the complete train have no slot and disturb it", 3,
       {extra_after}, TRAIN_BAD, ACK_WORD, false},
      {"second packet 0 mid-train disturbs it", 5, {restart}, TRAIN_BAD,
       ACK_WORD, false},
      {"longer than the receive limit", 4, {whole_train(4, 1600)}, TRAIN_GOOD,
       ACK_WORD, false},
      {"TRAIN_SENT before any datagram", 4, {{}, true}, TRAIN_BAD, NEG_ACK_WORD,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    TrainSession session;
    SenderRecord record;
    EXPECT_EQ(run_train(h, c.n, session, c.script, record), c.result);
    EXPECT_EQ(record.answer, c.answer);
    EXPECT_EQ(session.retransmit_pending, c.pending);
  }
}

TEST(RecvTrain, AfterANegAckTheRetransmissionIsReceivedUnrequested) {
  // Every sender transmits the train again at once after a NEG_ACK; a
  // second request would make one that takes each request as a new order
  // transmit twice. The scripted sender reads no request for the repeat, so
  // a request written anyway would arrive as the answer in its place.
  Harness h;
  TrainSession session;
  session.train_id = 7;
  SenderRecord first;
  SenderRecord second;
  SenderRecord third;
  EXPECT_EQ(run_train(h, 4, session, SenderScript{{}, true}, first),
            TRAIN_BAD);
  EXPECT_EQ(first.request, proto::make_ctrl_word(proto::SEND_TRAIN, 8));
  EXPECT_EQ(run_train(h, 4, session, SenderScript{whole_train(4)}, second, 2),
            TRAIN_GOOD);
  EXPECT_EQ(second.answer, ACK_WORD);
  EXPECT_EQ(session.train_id, 8);
  EXPECT_EQ(run_train(h, 4, session, SenderScript{whole_train(4)}, third, 3),
            TRAIN_GOOD);
  EXPECT_EQ(third.request, proto::make_ctrl_word(proto::SEND_TRAIN, 9));
}

// The sender's side of giving a lost train up: the retransmission it makes
// unasked, the answer to it, then the orders and the next request.
struct GiveUpArg {
  Harness* harness;
  uint32_t absorbed_answer = 0;
  uint32_t first_after = 0;  // the first word read after that answer
  uint32_t request = 0;
};

static void* play_given_up_train(void* raw) {
  auto* arg = static_cast<GiveUpArg*>(raw);
  Harness& h = *arg->harness;
  proto::CtrlBytes buf{};
  // The retransmission of train 2 (length 3), lost again.
  for (uint32_t k = 0; k <= 2; ++k) send_probe(h, Probe{k, 0, 0, 100}, 2, 2);
  proto::send_ctrl_msg(h.ctrl[1], 16);
  arg->absorbed_answer = proto::recv_ctrl_msg(h.ctrl[1], buf, false);
  arg->first_after = proto::recv_ctrl_msg(h.ctrl[1], buf, false);
  arg->request = proto::recv_ctrl_msg(h.ctrl[1], buf, false);
  for (const Probe& p : whole_train(5)) send_probe(h, p, 3, 3);
  proto::send_ctrl_msg(h.ctrl[1], 16);
  proto::recv_ctrl_msg(h.ctrl[1], buf, false);
  return nullptr;
}

TEST(RecvTrain, AStageThatGivesATrainUpAbsorbsItsRetransmissionFirst) {
  // The retransmission in flight ends with its own notice and an ACK before
  // any new order: the sender never reads an order as the answer, and no
  // notice is left over to end the next train before its packets.
  Harness h;
  TrainSession session;
  SenderRecord lost;
  EXPECT_EQ(run_train(h, 3, session, SenderScript{{}, true}, lost), TRAIN_BAD);
  GiveUpArg arg{&h};
  pthread_t sender;
  pthread_create(&sender, nullptr, play_given_up_train, &arg);
  order_train(session, 5);
  EXPECT_FALSE(session.retransmit_pending);
  EXPECT_EQ(recv_train(5, session), TRAIN_GOOD);
  pthread_join(sender, nullptr);
  EXPECT_EQ(arg.absorbed_answer, ACK_WORD);
  EXPECT_EQ(arg.first_after, proto::make_ctrl_word(proto::SET_TRAIN_LEN, 5));
  EXPECT_EQ(arg.request, proto::make_ctrl_word(proto::SEND_TRAIN, 3));
}

TEST(RecvTrain, OrderingTheSameTrainKeepsTheRetransmission) {
  Harness h;
  TrainSession session;
  SenderRecord lost;
  SenderRecord repeat;
  EXPECT_EQ(run_train(h, 3, session, SenderScript{{}, true}, lost), TRAIN_BAD);
  order_train(session, 3);  // nothing to send: the repeat is that train
  EXPECT_TRUE(session.retransmit_pending);
  EXPECT_EQ(run_train(h, 3, session, SenderScript{whole_train(3)}, repeat, 2),
            TRAIN_GOOD);
  EXPECT_EQ(repeat.answer, ACK_WORD);
}

TEST(RecvTrain, ForgedCopiesFromAThirdHostOrInAnotherSizeAreNotProbes) {
  // Each forgery (the first two packets of the train) follows the whole
  // train and would restart it at its packet 0, leaving it incomplete, if
  // it were taken for a probe.
  struct Case {
    const char* name;
    bool from_stranger;
    size_t bytes;
  };
  const Case cases[] = {
      {"the same train from a third host", true, 100},
      {"the same train as bare headers from the sender", false, 20},
      {"the same train one byte longer", false, 101},
      {"the same train longer than the ordered size", false, 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    probe_filter.source = proto::socket_address(
        reinterpret_cast<const sockaddr*>(&h.probe_address),
        sizeof(h.probe_address));
    send_order(proto::SET_PACKET_SIZE, 100);
    proto::CtrlBytes order{};
    ASSERT_EQ(proto::recv_ctrl_msg(h.ctrl[1], order, false),
              proto::make_ctrl_word(proto::SET_PACKET_SIZE, 100));
    SenderScript script{whole_train(4)};
    for (uint32_t k = 0; k <= 1; ++k)
      script.probes.push_back({k, 1, 0, c.bytes, c.from_stranger});
    TrainSession session;
    SenderRecord record;
    EXPECT_EQ(run_train(h, 4, session, script, record), TRAIN_GOOD);
    EXPECT_EQ(record.answer, ACK_WORD);
  }
}

TEST(RecvTrain, ForgedCopiesOfTheSendersTrainDisturbIt) {
  // Copies in the ordered size, from the sender's own address: each makes
  // the train unusable, none gives it other arrival times.
  struct Case {
    const char* name;
    std::vector<Probe> probes;
  };
  auto copy_after = [](bool other_port) {
    std::vector<Probe> probes = whole_train(4);
    for (uint32_t k = 0; k <= 4; ++k) {
      probes.push_back({k, 0, 0, 100, false, other_port});
    }
    return probes;
  };
  std::vector<Probe> racing = {{0, 0, 0, 100}};
  for (uint32_t k = 1; k <= 4; ++k) racing.push_back({k, 0, 0, 100});
  for (uint32_t k = 1; k <= 4; ++k) racing.push_back({k, 0, 0, 100});
  const Case cases[] = {
      {"the whole train copied after it", copy_after(false)},
      {"1..N racing after the genuine packet 0", racing},
      {"the whole train copied from another port", copy_after(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    probe_filter.source = proto::socket_address(
        reinterpret_cast<const sockaddr*>(&h.probe_address),
        sizeof(h.probe_address));
    TrainSession session;
    SenderRecord record;
    EXPECT_EQ(run_train(h, 4, session, SenderScript{c.probes}, record),
              TRAIN_BAD);
    EXPECT_EQ(record.answer, ACK_WORD);
    EXPECT_FALSE(session.retransmit_pending);
    EXPECT_EQ(session.unusable_in_a_row, 1);
    // The next train from the sender's probe socket alone is good again.
    EXPECT_EQ(run_train(h, 4, session, SenderScript{whole_train(4)}, record),
              TRAIN_GOOD);
  }
}

// Reads count late probes of an exchange off sock_udp, waiting a bounded
// time for each; returns how many came. The next transmission then starts
// on an empty queue, as it does after a real sender's pause.
static size_t take_late_probes(size_t count) {
  std::array<uint8_t, 1600> datagram{};
  size_t taken = 0;
  while (taken < count) {
    pollfd ready{sock_udp, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;
    if (recv(sock_udp, datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) {
      ++taken;
    }
  }
  return taken;
}

TEST(RecvTrain, ManyTrainsWithTheNoticeAtEveryMomentNeverHang) {
  // The notice may come before, between or after the datagrams. In every
  // order the receive ends on the notice and keeps what had arrived by
  // then: a train whole by then is ACKed, any other is answered NEG_ACK and
  // comes again unrequested. Datagrams meant to arrive first get the pause
  // before the notice; those meant to be late are sent only after the
  // answer, so no order depends on the scheduling.
  enum class Late { NONE, SECOND_HALF, ALL };
  struct Ordering {
    const char* name;
    bool before_request;  // probes and notice before the request is read
    bool notice_first;    // the notice before any probe
    Late late;            // the probes sent after the answer
    int result;
    uint32_t answer;
  };
  constexpr Ordering orderings[] = {
      {"notice after every datagram", false, false, Late::NONE, TRAIN_GOOD,
       ACK_WORD},
      {"notice between the two halves", false, false, Late::SECOND_HALF,
       TRAIN_BAD, NEG_ACK_WORD},
      {"notice before every datagram", false, true, Late::ALL, TRAIN_BAD,
       NEG_ACK_WORD},
      // The watcher may take the notice before the first receive: the
      // datagrams already queued are still read.
      {"notice and datagrams waiting before the request", true, false,
       Late::NONE, TRAIN_GOOD, ACK_WORD},
  };
  constexpr size_t ORDERINGS = std::size(orderings);
  Harness h;
  TrainSession session;
  // New trains and retransmissions each go through the orderings in turn,
  // so that both meet every one.
  std::array<size_t, 2> turn{};
  std::array<std::array<int, 2>, ORDERINGS> played{};
  int32_t lost_in_a_row = 0;
  for (int i = 0; i < 300; ++i) {
    const bool repeat = session.retransmit_pending;
    const size_t which = turn[repeat]++ % ORDERINGS;
    const Ordering& o = orderings[which];
    ++played[which][repeat];
    SCOPED_TRACE(testing::Message()
                 << "train " << i << ", " << (repeat ? "retransmission" : "new")
                 << ": " << o.name);
    // A retransmission is the train answered NEG_ACK: its length, its id.
    const int32_t n = repeat ? session.pending_len : 1 + i % 7;
    const size_t slots = static_cast<size_t>(n) + 1;
    const int32_t id_before = session.train_id;
    SenderScript script{whole_train(static_cast<uint32_t>(n))};
    script.before_request = o.before_request;
    script.train_sent_first = o.notice_first;
    script.late_from = o.late == Late::NONE          ? slots
                       : o.late == Late::SECOND_HALF ? slots / 2
                                                     : 0;
    script.notice_pause_ms = 50;
    SenderRecord record;
    const int result =
        run_train(h, n, session, script, record, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(result, o.result);
    EXPECT_EQ(record.answer, o.answer);
    EXPECT_EQ(take_late_probes(slots - script.late_from),
              slots - script.late_from);
    // Only a new train is requested, under the next id; a request written
    // for a retransmission would have reached the sender as its answer.
    EXPECT_EQ(session.train_id, repeat ? id_before : id_before + 1);
    EXPECT_EQ(
        record.request,
        repeat ? 0u : proto::make_ctrl_word(proto::SEND_TRAIN, id_before + 1));
    const bool lost = o.answer == NEG_ACK_WORD;
    EXPECT_EQ(session.retransmit_pending, lost);
    if (lost) {
      EXPECT_EQ(session.pending_len, n);
    }
    // Nothing foreign reaches the port: every unusable train is a lost one.
    lost_in_a_row = lost ? lost_in_a_row + 1 : 0;
    EXPECT_EQ(session.lost_in_a_row, lost_in_a_row);
    EXPECT_EQ(session.unusable_in_a_row, lost_in_a_row);
    ASSERT_EQ(session.times.at.size(), slots);
  }
  for (size_t k = 0; k < ORDERINGS; ++k) {
    SCOPED_TRACE(orderings[k].name);
    EXPECT_GT(played[k][0], 0);
    EXPECT_GT(played[k][1], 0);
  }
}

TEST(RecvTrainDeathTest, SenderTerminateDuringATrainEndsTheRun) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Harness h;
        screen = stderr;  // so the matcher sees the screen text
        normal_output = true;
        TrainSession session;
        SenderScript script{whole_train(3)};
        script.end_word = proto::make_ctrl_word(proto::TERMINATE, 0);
        SenderRecord record;
        run_train(h, 3, session, script, record);
      },
      testing::ExitedWithCode(255),
      "\n\nSender sent terminate signal. Exiting...\n");
}

TEST(RecvTrainDeathTest, ASilentSenderEndsTheRunAfterTheBound) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Harness h;
        screen = stderr;
        normal_output = true;
        TrainSession session;
        session.notice_margin_ms = 100;
        SenderScript script;
        script.silent = true;
        SenderRecord record;
        run_train(h, 3, session, script, record);
      },
      testing::ExitedWithCode(255),
      "No end-of-train notice from the sender for 1 s. Exiting...");
}

TEST(RecvTrainDeathTest, RunsEndAtTheLimitOfUnusableTrainsInARow) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  std::vector<Probe> disturbed = whole_train(4);
  disturbed.insert(disturbed.begin() + 2, Probe{1, 0, 5, 100});
  struct Case {
    const char* name;
    SenderScript script;
    const char* text;
  };
  const Case cases[] = {
      {"every train lost", {{}, true}, "Too many lost trains in a row \\(31\\)"},
      {"every train disturbed by a foreign datagram", {disturbed},
       "Too many lost or disturbed trains in a row \\(31\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Harness h;
          screen = stderr;
          log_file = nullptr;
          TrainSession session;
          for (int i = 0; i < MAX_CONSECUTIVE_LOSSES + 5; ++i) {
            SenderRecord record;
            run_train(h, 4, session, c.script, record,
                      static_cast<uint32_t>(i + 1));
          }
        },
        testing::ExitedWithCode(255), c.text);
  }
}

TEST(RecvTrain, AGoodTrainResetsTheCountOfUnusableTrains) {
  Harness h;
  TrainSession session;
  std::vector<Probe> disturbed = whole_train(4);
  disturbed.insert(disturbed.begin() + 2, Probe{1, 0, 5, 100});
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < MAX_CONSECUTIVE_LOSSES - 1; ++i) {
      SenderRecord record;
      SenderScript script{{}, true};
      if (i % 2 == 1) script = SenderScript{disturbed};
      EXPECT_NE(run_train(h, 4, session, script, record), TRAIN_GOOD);
    }
    SenderRecord record;
    EXPECT_EQ(run_train(h, 4, session, SenderScript{whole_train(4)}, record),
              TRAIN_GOOD);
  }
}

TEST(RecvTrainDeathTest, TrainSentWithAValueCountsAsTerminate) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Harness h;
        screen = stderr;
        TrainSession session;
        SenderScript script{whole_train(3)};
        script.end_word = proto::make_ctrl_word(proto::TRAIN_SENT, 1);
        SenderRecord record;
        run_train(h, 3, session, script, record);
      },
      testing::ExitedWithCode(255), "Sender sent terminate signal");
}

TEST(RecvTrainDeathTest, LostControlConnectionMidTrainEndsTheRun) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Harness h;
        screen = stderr;
        log_file = stderr;
        TrainSession session;
        SenderScript script{whole_train(2)};
        script.close_instead = true;
        SenderRecord record;
        run_train(h, 5, session, script, record);
      },
      testing::ExitedWithCode(255),
      "^vantorel_rcv: the sender closed the control connection\n"
      "\n\nControl connection lost: the sender closed the control "
      "connection. Exiting...\n$");
}

}  // namespace
}  // namespace rcv
