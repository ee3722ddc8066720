#include "receiver/train.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "receiver/sender_model.h"
#include "receiver/session.h"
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

TEST(ArrivalTime, KernelStampOnlyWhenItLiesInsideTheExchange) {
  struct Case {
    const char* name;
    bool has_stamp;
    timespec kernel;
    proto::Timestamp expected;
  };
  const proto::Timestamp request{100, 500000};
  const proto::Timestamp returned{100, 900000};
  const Case cases[] = {
      {"no stamp: time of day", false, {}, returned},
      {"inside: the kernel's, truncated to microseconds", true,
       {100, 600000999}, {100, 600000}},
      {"equal to the request", true, {100, 500000000}, {100, 500000}},
      {"before the request is not trusted", true, {100, 499999000}, returned},
      {"after the receive returned is not trusted", true, {100, 900001000},
       returned},
      {"ten milliseconds off", true, {100, 490000000}, returned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const proto::Timestamp t = choose_arrival_time(
        c.has_stamp ? &c.kernel : nullptr, request, returned);
    EXPECT_EQ(t.sec, c.expected.sec);
    EXPECT_EQ(t.usec, c.expected.usec);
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
};

// What the scripted sender does for one request.
struct SenderScript {
  std::vector<Probe> probes;
  bool train_sent_first = false;      // TRAIN_SENT before any probe
  uint32_t end_word = 16;             // the word sent after the probes
  bool close_instead = false;         // drop the connection after the probes
  // A notice of an earlier transmission arrives first, after the request.
  bool stale_notice_first = false;
};

struct SenderRecord {
  uint32_t request = 0;  // the SEND_TRAIN word
  uint32_t answer = 0;   // the ACK / NEG_ACK word
};

struct Harness {
  int ctrl[2] = {-1, -1};   // [0] receiver side, [1] sender side
  int udp_out = -1;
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
    retransmit_pending = 0;
    sender_model = SenderModel{};
  }
  ~Harness() {
    close(ctrl[0]);
    if (ctrl[1] >= 0) close(ctrl[1]);
    close(sock_udp);
    close(udp_out);
    sock_tcp = -1;
    sock_udp = -1;
  }
};

struct SenderThreadArg {
  Harness* harness;
  const SenderScript* script;
  SenderRecord* record;
  uint32_t train_seq;
};

static void send_probe(Harness& h, const Probe& p, uint32_t seq, uint32_t id) {
  std::array<uint8_t, 1600> packet{};
  proto::put_be32(packet, proto::PACKET_INDEX_OFFSET, p.index);
  proto::put_be32(packet, proto::TRAIN_SEQ_OFFSET, seq + p.seq_offset);
  proto::put_be32(packet, proto::TRAIN_ID_OFFSET, id + p.id_offset);
  sendto(h.udp_out, packet.data(), p.bytes, 0,
         reinterpret_cast<const sockaddr*>(&h.probe_address),
         sizeof(h.probe_address));
}

static void* play_sender(void* raw) {
  auto* arg = static_cast<SenderThreadArg*>(raw);
  Harness& h = *arg->harness;
  proto::CtrlBytes buf{};
  arg->record->request = proto::recv_ctrl_msg(h.ctrl[1], buf, false);
  const uint32_t id = static_cast<uint32_t>(proto::ctrl_value(arg->record->request));
  if (arg->script->train_sent_first || arg->script->stale_notice_first) {
    proto::send_ctrl_msg(h.ctrl[1], 16);
  }
  if (arg->script->stale_notice_first) {
    // Let the watcher take the stale notice before the train comes.
    pollfd none{-1, 0, 0};
    poll(&none, 0, 20);
  }
  for (const Probe& p : arg->script->probes) send_probe(h, p, arg->train_seq, id);
  if (arg->script->close_instead) {
    close(h.ctrl[1]);
    h.ctrl[1] = -1;
    return nullptr;
  }
  if (!arg->script->train_sent_first) {
    proto::send_ctrl_msg(h.ctrl[1], arg->script->end_word);
  }
  arg->record->answer = proto::recv_ctrl_msg(h.ctrl[1], buf, false);
  return nullptr;
}

// Runs one recv_train of length n against the script.
static int run_train(Harness& h, int32_t n, int32_t& train_id,
                     const SenderScript& script, SenderRecord& record,
                     TrainTimes& times, uint32_t train_seq = 1) {
  SenderThreadArg arg{&h, &script, &record, train_seq};
  pthread_t sender;
  pthread_create(&sender, nullptr, play_sender, &arg);
  const int result = recv_train(n, train_id, times);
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
  int32_t train_id = 1;
  SenderScript script{whole_train(10)};
  SenderRecord record;
  TrainTimes times;
  EXPECT_EQ(run_train(h, 10, train_id, script, record, times), TRAIN_GOOD);
  EXPECT_EQ(train_id, 2);  // the first train requested carries id 2
  EXPECT_EQ(record.request, proto::make_ctrl_word(proto::SEND_TRAIN, 2));
  EXPECT_EQ(record.answer, ACK_WORD);
  EXPECT_EQ(retransmit_pending, 0);
  ASSERT_EQ(times.at.size(), 11u);
  for (size_t k = 1; k < times.at.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(times.at[k].sec, 0);
    EXPECT_GE(proto::time_diff_usec(times.at[k - 1], times.at[k]), 0.0);
  }
}

TEST(RecvTrain, ResultsAndAnswersThroughTheReceivePath) {
  struct Case {
    const char* name;
    int32_t n;  // train length requested
    SenderScript script;
    int result;
    uint32_t answer;
    int pending;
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
      {"packet 3 lost", 10, {lost3}, TRAIN_BAD, NEG_ACK_WORD, 1},
      {"duplicate of packet 2 after packet 4", 10, {dup2}, TRAIN_GOOD, ACK_WORD, 0},
      {"foreign id after packet 0", 5, {foreign_after}, TRAIN_FOREIGN, ACK_WORD,
       0},
      {"foreign id before packet 0", 5, {foreign_before}, TRAIN_GOOD, ACK_WORD, 0},
      {"straggler of an earlier transmission", 5, {straggler}, TRAIN_BAD,
       ACK_WORD, 0},
      {"datagrams shorter than the header are ignored", 5, {short_ones},
       TRAIN_GOOD, ACK_WORD, 0},
      {"datagrams after the complete train have no slot", 3, {extra_after},
       TRAIN_GOOD, ACK_WORD, 0},
      {"second packet 0 mid-train leaves it incomplete", 5, {restart}, TRAIN_BAD,
       NEG_ACK_WORD, 1},
      {"longer than the receive limit", 4, {whole_train(4, 1600)}, TRAIN_GOOD,
       ACK_WORD, 0},
      {"TRAIN_SENT before any datagram", 4, {{}, true}, TRAIN_BAD, NEG_ACK_WORD,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    int32_t train_id = 1;
    SenderRecord record;
    TrainTimes times;
    EXPECT_EQ(run_train(h, c.n, train_id, c.script, record, times),
              c.result);
    EXPECT_EQ(record.answer, c.answer);
    EXPECT_EQ(retransmit_pending, c.pending);
  }
}

TEST(RecvTrain, RepetitionAfterNegAckKeepsTheTrainId) {
  Harness h;
  int32_t train_id = 7;
  SenderRecord first;
  SenderRecord second;
  SenderRecord third;
  TrainTimes times;
  EXPECT_EQ(run_train(h, 4, train_id, SenderScript{{}, true}, first, times),
            TRAIN_BAD);
  EXPECT_EQ(first.request, proto::make_ctrl_word(proto::SEND_TRAIN, 8));
  EXPECT_EQ(run_train(h, 4, train_id, SenderScript{whole_train(4)}, second,
                      times, 2),
            TRAIN_GOOD);
  EXPECT_EQ(second.request, proto::make_ctrl_word(proto::SEND_TRAIN, 8));
  EXPECT_EQ(run_train(h, 4, train_id, SenderScript{whole_train(4)}, third,
                      times, 3),
            TRAIN_GOOD);
  EXPECT_EQ(third.request, proto::make_ctrl_word(proto::SEND_TRAIN, 9));
}

TEST(RecvTrain, ANoticeTooManyAfterAnAckDoesNotEndTheNextTrain) {
  Harness h;
  int32_t train_id = 1;
  TrainTimes times;
  SenderRecord first;
  EXPECT_EQ(run_train(h, 3, train_id, SenderScript{whole_train(3)}, first,
                      times),
            TRAIN_GOOD);
  // The sender announces the train a second time after the ACK.
  proto::send_ctrl_msg(h.ctrl[1], 16);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    SenderRecord record;
    EXPECT_EQ(run_train(h, 3, train_id, SenderScript{whole_train(3)}, record,
                        times),
              TRAIN_GOOD);
    EXPECT_EQ(record.answer, ACK_WORD);
  }
}

TEST(RecvTrain, ANoticeWaitingAfterANegAckServesTheRepeatedRequest) {
  // The sender retransmits at once after a NEG_ACK; the notice of that
  // retransmission may be waiting before the repeat is requested.
  Harness h;
  int32_t train_id = 1;
  TrainTimes times;
  SenderRecord lost;
  EXPECT_EQ(run_train(h, 3, train_id, SenderScript{{}, true}, lost, times),
            TRAIN_BAD);
  Harness* hp = &h;
  for (uint32_t k = 0; k <= 3; ++k) send_probe(*hp, Probe{k, 0, 0, 100}, 2, 2);
  proto::send_ctrl_msg(h.ctrl[1], 16);
  SenderRecord repeat;
  SenderScript nothing_more;
  nothing_more.train_sent_first = true;  // stands for "already announced"
  // The scripted sender reads the request, announces again (harmless: the
  // loop has ended by then) and reads the answer.
  EXPECT_EQ(run_train(h, 3, train_id, nothing_more, repeat, times), TRAIN_GOOD);
  EXPECT_EQ(repeat.request, proto::make_ctrl_word(proto::SEND_TRAIN, 2));
  EXPECT_EQ(repeat.answer, ACK_WORD);
}

TEST(RecvTrain, ASecondWaitingNoticeAfterANegAckIsDropped) {
  Harness h;
  int32_t train_id = 1;
  TrainTimes times;
  SenderRecord lost;
  EXPECT_EQ(run_train(h, 3, train_id, SenderScript{{}, true}, lost, times),
            TRAIN_BAD);
  // The retransmission, announced twice.
  for (uint32_t k = 0; k <= 3; ++k) send_probe(h, Probe{k, 0, 0, 100}, 2, 2);
  proto::send_ctrl_msg(h.ctrl[1], 16);
  proto::send_ctrl_msg(h.ctrl[1], 16);
  SenderRecord repeat;
  SenderScript announced;
  announced.train_sent_first = true;
  EXPECT_EQ(run_train(h, 3, train_id, announced, repeat, times), TRAIN_GOOD);
  // In step again: the next train is not ended by a notice of the past.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    SenderRecord record;
    EXPECT_EQ(run_train(h, 3, train_id, SenderScript{whole_train(3)}, record,
                        times),
              TRAIN_GOOD);
  }
}

TEST(RecvTrain, TheNoticeOfARepetitionNobodyWaitsForEndsNoLaterTrain) {
  // After a NEG_ACK the sender repeats the train at once; when the stage
  // then moves on with new orders, that repetition's notice may arrive
  // after the next request and must not end the next train.
  Harness h;
  int32_t train_id = 1;
  TrainTimes times;
  SenderRecord lost;
  EXPECT_EQ(run_train(h, 3, train_id, SenderScript{{}, true}, lost, times),
            TRAIN_BAD);
  send_order(proto::SET_TRAIN_LEN, 3);
  proto::CtrlBytes order{};
  ASSERT_EQ(proto::recv_ctrl_msg(h.ctrl[1], order, false),
            proto::make_ctrl_word(proto::SET_TRAIN_LEN, 3));
  retransmit_pending = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    SenderScript script{whole_train(3)};
    script.stale_notice_first = (i == 0);
    SenderRecord record;
    EXPECT_EQ(run_train(h, 3, train_id, script, record, times), TRAIN_GOOD);
    EXPECT_EQ(record.answer, ACK_WORD);
  }
}

TEST(RecvTrain, ManyTrainsWithTheNoticeAtEveryMomentNeverHang) {
  // The notice may come before, between or after the datagrams; none of
  // these orders may leave the receive loop waiting.
  Harness h;
  int32_t train_id = 1;
  TrainTimes times;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    SenderScript script;
    script.train_sent_first = (i % 3 == 0);
    script.probes = whole_train(static_cast<uint32_t>(1 + i % 7));
    SenderRecord record;
    const int result = run_train(h, 1 + i % 7, train_id, script, record,
                                 times, static_cast<uint32_t>(i + 1));
    if (script.train_sent_first) {
      EXPECT_TRUE(result == TRAIN_GOOD || result == TRAIN_BAD);
    } else {
      EXPECT_EQ(result, TRAIN_GOOD);
    }
  }
}

TEST(RecvTrainDeathTest, SenderTerminateDuringATrainEndsTheRun) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Harness h;
        screen = stderr;  // so the matcher sees the screen text
        normal_output = true;
        int32_t train_id = 1;
        SenderScript script{whole_train(3)};
        script.end_word = proto::make_ctrl_word(proto::TERMINATE, 0);
        SenderRecord record;
        TrainTimes times;
        run_train(h, 3, train_id, script, record, times);
      },
      testing::ExitedWithCode(255),
      "\n\nSender sent terminate signal. Exiting...\n");
}

TEST(RecvTrainDeathTest, APathThatLosesEveryTrainEndsTheRun) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Harness h;
        screen = stderr;
        log_file = nullptr;
        int32_t train_id = 1;
        TrainTimes times;
        for (int i = 0; i < MAX_CONSECUTIVE_LOSSES + 5; ++i) {
          SenderRecord record;
          run_train(h, 4, train_id, SenderScript{{}, true}, record, times);
        }
      },
      testing::ExitedWithCode(255), "Too many lost trains in a row \\(31\\)");
}

TEST(RecvTrain, AGoodTrainResetsTheLossCount) {
  Harness h;
  int32_t train_id = 1;
  TrainTimes times;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < MAX_CONSECUTIVE_LOSSES - 1; ++i) {
      SenderRecord record;
      EXPECT_EQ(run_train(h, 4, train_id, SenderScript{{}, true}, record, times),
                TRAIN_BAD);
    }
    SenderRecord record;
    EXPECT_EQ(run_train(h, 4, train_id, SenderScript{whole_train(4)}, record,
                        times),
              TRAIN_GOOD);
  }
}

TEST(RecvTrainDeathTest, TrainSentWithAValueCountsAsTerminate) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Harness h;
        screen = stderr;
        int32_t train_id = 1;
        SenderScript script{whole_train(3)};
        script.end_word = proto::make_ctrl_word(proto::TRAIN_SENT, 1);
        SenderRecord record;
        TrainTimes times;
        run_train(h, 3, train_id, script, record, times);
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
        int32_t train_id = 1;
        SenderScript script{whole_train(2)};
        script.close_instead = true;
        SenderRecord record;
        TrainTimes times;
        run_train(h, 5, train_id, script, record, times);
      },
      testing::ExitedWithCode(255),
      "^vantorel_rcv: the sender closed the control connection\n"
      "\n\nControl connection lost: the sender closed the control "
      "connection. Exiting...\n$");
}

}  // namespace
}  // namespace rcv
