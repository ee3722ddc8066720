#include "sender/train_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/payload.h"
#include "common/protocol.h"
#include "sender/command_loop.h"
#include "sender/fake_receiver_test_util.h"
#include "sender/probe_budget.h"
#include "sender/timer.h"

namespace snd {
namespace {

using proto::ACK;
using proto::NEG_ACK;
using proto::SEND_TRAIN;
using proto::SET_PACKET_SIZE;
using proto::SET_TRAIN_LEN;
using proto::TERMINATE;
using proto::TRAIN_SENT;

uint32_t be32_at(const std::vector<uint8_t>& packet, size_t offset) {
  return proto::get_be32(packet, offset);
}

// A script of count copies of one word, for the long NEG_ACK runs.
std::vector<uint32_t> repeat(uint32_t w, int count) {
  return std::vector<uint32_t>(static_cast<size_t>(count), w);
}

void queue(FakeReceiver& peer, const std::vector<uint32_t>& words) {
  for (uint32_t w : words) proto::send_ctrl_msg(peer.ctrl_peer, w);
}

TEST(TrainExchange, ProbeLayout) {
  struct Case {
    const char* name;
    int32_t train_len;
    int32_t size;
  };
  constexpr Case cases[] = {
      {"pair of small probes plus one", 2, 64},
      {"length 0 is a single packet", 0, 1500},
      {"largest probe", 1, proto::MAX_PROBE_BYTES},
      {"header alone", 3, proto::PROBE_HEADER_BYTES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    proto::fill_payload(peer.st.payload);
    const std::vector<uint8_t> filler(peer.st.payload.begin(),
                                      peer.st.payload.end());
    peer.script({word(SET_TRAIN_LEN, c.train_len),
                 word(SET_PACKET_SIZE, c.size), word(SEND_TRAIN, 0x123456),
                 word(ACK), word(TERMINATE)});
    EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);

    const auto probes = peer.probes();
    ASSERT_EQ(probes.size(), static_cast<size_t>(c.train_len + 1));
    for (size_t k = 0; k < probes.size(); ++k) {
      SCOPED_TRACE(k);
      const std::vector<uint8_t>& p = probes[k];
      ASSERT_EQ(p.size(), static_cast<size_t>(c.size));
      EXPECT_EQ(be32_at(p, 0), k);
      EXPECT_EQ(be32_at(p, 4), 0u);
      EXPECT_EQ(be32_at(p, 8), 1u) << "first transmission of the run";
      EXPECT_EQ(be32_at(p, 12), 0u);
      EXPECT_EQ(be32_at(p, 16), 0x123456u);
      EXPECT_TRUE(std::equal(p.begin() + 20, p.end(), filler.begin() + 20))
          << "the filler is the same in every packet";
    }
    if (c.size == proto::MAX_PROBE_BYTES) {
      EXPECT_EQ(probes[0].back(), 0) << "the last byte of the buffer is zero";
    }
    EXPECT_EQ(peer.sent_words(), std::vector<uint32_t>{word(TRAIN_SENT)});
  }
}

TEST(TrainExchange, RetransmissionKeepsTheIdAndAdvancesTheSequence) {
  FakeReceiver peer;
  peer.script({word(SEND_TRAIN, 4), word(NEG_ACK), word(ACK),
               word(SEND_TRAIN, 5), word(ACK), word(TERMINATE)});
  EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
  EXPECT_EQ(peer.screen(),
            "--> New round number: 4\n"
            "\tTrain-1:  => Retransmit\n"
            "\tTrain-2:  => ACKed\n"
            "--> New round number: 5\n"
            "\tTrain-1:  => ACKed\n");
  const auto probes = peer.probes();
  ASSERT_EQ(probes.size(), 12u);  // three transmissions of 3 + 1 packets
  constexpr uint32_t SEQ[] = {1, 2, 3};
  constexpr uint32_t ID[] = {4, 4, 5};
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(be32_at(probes[i], 0), i % 4);
    EXPECT_EQ(be32_at(probes[i], 8), SEQ[i / 4]);
    EXPECT_EQ(be32_at(probes[i], 16), ID[i / 4]);
  }
  EXPECT_EQ(peer.sent_words(), repeat(word(TRAIN_SENT), 3));
}

TEST(TrainExchange, ARepeatRequestThatCrossedTheRetransmissionIsServedByIt) {
  // The receiver asks again right after its NEG_ACK, while the sender is
  // already retransmitting: that request reaches the sender as the answer
  // to the retransmission, which already serves it.
  FakeReceiver peer;
  peer.script({word(SEND_TRAIN, 4), word(NEG_ACK), word(SEND_TRAIN, 4),
               word(ACK), word(SEND_TRAIN, 5), word(NEG_ACK),
               word(SEND_TRAIN, 5), word(NEG_ACK), word(SEND_TRAIN, 5),
               word(ACK), word(TERMINATE)});
  EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
  EXPECT_EQ(peer.screen(),
            "--> New round number: 4\n"
            "\tTrain-1:  => Retransmit\n"
            "\tTrain-2:  => ACKed\n"
            "--> New round number: 5\n"
            "\tTrain-1:  => Retransmit\n"
            "\tTrain-2:  => Retransmit\n"
            "\tTrain-3:  => ACKed\n");
  // One TRAIN_SENT per transmission and one answer to each.
  EXPECT_EQ(peer.probes().size(), 5u * 4u);
  EXPECT_EQ(peer.sent_words(), repeat(word(TRAIN_SENT), 5));
  EXPECT_EQ(peer.st.loss_count, 0);
}

TEST(TrainExchange, AReceiverThatGaveARetransmissionUpIsAnsweredInStep) {
  // A receiver that gives a train up while its retransmission is under way
  // writes new orders without reading that transmission's notice, and takes
  // the notice as the end of its next train. The sender holds the next
  // train until the answer to that notice: one notice per transmission,
  // and the receiver is back in step.
  struct Case {
    const char* name;
    std::vector<uint32_t> script;  // after SEND_TRAIN 4, NEG_ACK
    const char* screen;            // after the first retransmission's line
    std::vector<uint32_t> ids;     // train_id of each transmission
    int32_t loss_count;
  };
  const Case cases[] = {
      {"NEG_ACK to the stale notice: the new train follows, not a loss",
       {word(SET_TRAIN_LEN, 3), word(SEND_TRAIN, 5), word(NEG_ACK),
        word(SEND_TRAIN, 5), word(ACK), word(SEND_TRAIN, 6), word(ACK),
        word(TERMINATE)},
       "DEBUG:: Enter here with code 1\n"
       "--> New train length: 3\n"
       "--> New round number: 5\n"
       "\tTrain-1:  => ACKed\n"
       "--> New round number: 6\n"
       "\tTrain-1:  => ACKed\n",
       {4, 4, 5, 6},
       0},
      {"ACK to the stale notice: the retransmission served the request",
       {word(SET_TRAIN_LEN, 3), word(SEND_TRAIN, 4), word(ACK),
        word(SEND_TRAIN, 5), word(ACK), word(TERMINATE)},
       "DEBUG:: Enter here with code 1\n"
       "--> New train length: 3\n"
       "--> New round number: 4\n"
       "--> New round number: 5\n"
       "\tTrain-1:  => ACKed\n",
       {4, 4, 5},
       0},
      {"a first transmission answered with an order leaves nothing stale",
       {},
       "",
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    if (c.ids.empty()) {
      // The answer to a train sent once is an order: the next train is
      // sent at once, as before.
      peer.script({word(SEND_TRAIN, 4), word(SET_TRAIN_LEN, 3),
                   word(SEND_TRAIN, 5), word(ACK), word(TERMINATE)});
      EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
      EXPECT_EQ(peer.probes().size(), 4u + 4u);
      EXPECT_EQ(peer.sent_words(), repeat(word(TRAIN_SENT), 2));
      continue;
    }
    queue(peer, {word(SEND_TRAIN, 4), word(NEG_ACK)});
    queue(peer, c.script);
    peer.script({});
    EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
    EXPECT_EQ(peer.screen(),
              std::string("--> New round number: 4\n"
                          "\tTrain-1:  => Retransmit\n"
                          "\tTrain-2:") +
                  c.screen);
    const auto probes = peer.probes();
    ASSERT_EQ(probes.size(), 4u * c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(be32_at(probes[4 * i], 16), c.ids[i]);
      EXPECT_EQ(be32_at(probes[4 * i], 8), i + 1);
    }
    EXPECT_EQ(peer.sent_words(), repeat(word(TRAIN_SENT), c.ids.size()));
    EXPECT_EQ(peer.st.loss_count, c.loss_count);
    EXPECT_FALSE(peer.st.stale_notice);
  }
}

TEST(TrainExchange, CrossingRequestsDoNotResetTheLossCount) {
  FakeReceiver peer;
  peer.st.verbose_output = false;
  peer.st.train_len = 0;
  peer.st.packet_size = proto::PROBE_HEADER_BYTES;
  queue(peer, {word(SEND_TRAIN, 1), word(NEG_ACK)});
  for (int i = 0; i < 30; ++i) queue(peer, {word(SEND_TRAIN, 1), word(NEG_ACK)});
  peer.script({word(SET_TRAIN_LEN, 9)});
  EXPECT_EQ(peer.run_loop(), RunEnd::LOSS_LIMIT);
  EXPECT_EQ(peer.probes().size(), 31u);
}

TEST(TrainExchange, ThirtyFirstNegAckEndsTheRunWithTerminate) {
  FakeReceiver peer;
  peer.st.normal_output = true;
  peer.st.train_len = 0;
  peer.st.packet_size = proto::PROBE_HEADER_BYTES;
  queue(peer, {word(SEND_TRAIN, 1)});
  queue(peer, repeat(word(NEG_ACK), 31));
  // Never read: the run is over.
  peer.script({word(SET_TRAIN_LEN, 9)});
  EXPECT_EQ(peer.run_loop(), RunEnd::LOSS_LIMIT);

  EXPECT_EQ(peer.probes().size(), 31u) << "the first time and 30 repeats";
  std::vector<uint32_t> expected = repeat(word(TRAIN_SENT), 31);
  expected.push_back(word(TERMINATE));
  EXPECT_EQ(peer.sent_words(), expected);
  EXPECT_TRUE(peer.peer_sees_close());
  const std::string tail =
      "\tTrain-31:  => Retransmit\n"
      "Too many losses..Aborting measurements to avoid congestion \n\n";
  const std::string text = peer.screen();
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(peer.st.train_len, 0);
}

TEST(TrainExchange, AnAckResetsTheLossCount) {
  FakeReceiver peer;
  peer.st.verbose_output = false;
  peer.st.train_len = 0;
  peer.st.packet_size = proto::PROBE_HEADER_BYTES;
  queue(peer, {word(SEND_TRAIN, 1)});
  queue(peer, repeat(word(NEG_ACK), 29));
  queue(peer, {word(ACK), word(SEND_TRAIN, 2)});
  // Without the reset the second NEG_ACK here would reach the limit.
  queue(peer, repeat(word(NEG_ACK), 30));
  peer.script({word(ACK), word(TERMINATE)});
  EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
  EXPECT_EQ(peer.probes().size(), 30u + 31u);
  EXPECT_EQ(peer.sent_words(), repeat(word(TRAIN_SENT), 61));
  EXPECT_EQ(peer.st.loss_count, 0);
  EXPECT_EQ(peer.screen(), "");
}

TEST(TrainExchange, AnotherAnswerIsHandledAsTheNextOrder) {
  struct Case {
    const char* name;
    std::vector<uint32_t> script;  // after SEND_TRAIN 1 and its train
    RunEnd end;
    const char* screen_after_attempt;  // what follows "\tTrain-1:"
    size_t probes;
  };
  const Case cases[] = {
      {"TERMINATE ends the run",
       {word(TERMINATE), word(SET_TRAIN_LEN, 9)},
       RunEnd::RECEIVER_TERMINATE,
       "DEBUG:: Enter here with code 3\n",
       4},
      {"SEND_TRAIN starts a new exchange, attempts from 1",
       {word(SEND_TRAIN, 2), word(ACK), word(TERMINATE)},
       RunEnd::RECEIVER_TERMINATE,
       "DEBUG:: Enter here with code 7\n"
       "--> New round number: 2\n"
       "\tTrain-1:  => ACKed\n",
       8},
      {"a lost connection shows as code ff",
       {},
       RunEnd::RECEIVER_LOST,
       "DEBUG:: Enter here with code ff\n"
       "Unknown control message.. aborting\n",
       4},
      {"an order is obeyed after the train",
       {word(SET_TRAIN_LEN, 9), word(TERMINATE)},
       RunEnd::RECEIVER_TERMINATE,
       "DEBUG:: Enter here with code 1\n--> New train length: 9\n",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    queue(peer, {word(SEND_TRAIN, 1)});
    queue(peer, c.script);
    peer.script({});
    EXPECT_EQ(peer.run_loop(), c.end);
    EXPECT_EQ(peer.screen(),
              std::string("--> New round number: 1\n\tTrain-1:") +
                  c.screen_after_attempt);
    const auto probes = peer.probes();
    ASSERT_EQ(probes.size(), c.probes);
    if (c.probes == 8) {
      EXPECT_EQ(be32_at(probes[4], 8), 2u);
      EXPECT_EQ(be32_at(probes[4], 16), 2u);
    }
  }
}

TEST(TrainExchange, NegativeLengthSendsNoPacketsButAnswersAsUsual) {
  FakeReceiver peer;
  peer.script({0xFFFFFF01u, word(SEND_TRAIN, 1), word(ACK), word(TERMINATE)});
  EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
  EXPECT_TRUE(peer.probes().empty());
  EXPECT_EQ(peer.sent_words(), std::vector<uint32_t>{word(TRAIN_SENT)});
  EXPECT_EQ(peer.screen(),
            "--> New train length: -1\n--> New round number: 1\n"
            "\tTrain-1:  => ACKed\n");
  EXPECT_EQ(peer.st.train_seq, 1u);
}

TEST(TrainExchange, SettingsOutOfRangeAreClampedAtTransmission) {
  // Even state that never went through an order stays inside the buffer
  // and under the train limit.
  struct Case {
    const char* name;
    int32_t train_len;
    int32_t size;
    size_t packets;
    size_t bytes;
  };
  constexpr Case cases[] = {
      {"size above the buffer", 0, 1 << 20, 1, proto::MAX_PROBE_BYTES},
      {"size below the header", 1, 3, 2, proto::PROBE_HEADER_BYTES},
      {"train above the limit", 1 << 20, proto::PROBE_HEADER_BYTES,
       MAX_TRAIN_LEN + 1, proto::PROBE_HEADER_BYTES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    int rcvbuf = 0;
    socklen_t len = sizeof rcvbuf;
    getsockopt(peer.udp_peer, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
    if (c.packets > 100 && rcvbuf < (2 << 20))
      GTEST_SKIP() << "receive buffer too small to hold the whole train";
    peer.st.train_len = c.train_len;
    peer.st.packet_size = c.size;
    peer.script({word(ACK)});
    const ExchangeResult result = run_train_exchange(
        peer.st, peer.ctrl_sender, peer.udp_sender, peer.probe_to());
    EXPECT_EQ(result.end, ExchangeEnd::ACKED);
    const auto probes = peer.probes();
    ASSERT_EQ(probes.size(), c.packets);
    EXPECT_EQ(probes.back().size(), c.bytes);
    EXPECT_EQ(be32_at(probes.back(), 0), c.packets - 1);
  }
}

TEST(TrainExchange, SelectModeRearmsThePauseFromTheSpacing) {
  struct Case {
    const char* name;
    int32_t spacing_ms;
    timeval rearmed;
  };
  constexpr Case cases[] = {
      {"1500 ms", 1500, {1, 500000}},
      {"negative: no pause", -1500, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    peer.st.spacing_ms = c.spacing_ms;  // the pending pause stays 0 s
    peer.script({word(ACK)});
    run_train_exchange(peer.st, peer.ctrl_sender, peer.udp_sender,
                       peer.probe_to());
    EXPECT_EQ(peer.st.pending_pause.tv_sec, c.rearmed.tv_sec);
    EXPECT_EQ(peer.st.pending_pause.tv_usec, c.rearmed.tv_usec);
  }
}

TEST(TrainExchange, ProbesLeaveFromTheAddressTheReceiverConnectedTo) {
  // 127.0.0.2 stands for the address the control connection was accepted
  // on; the route alone would pick 127.0.0.1.
  struct Case {
    const char* name;
    in_addr_t source;
    in_addr_t seen;
  };
  const Case cases[] = {
      {"the connection's address", htonl(INADDR_LOOPBACK + 1),
       htonl(INADDR_LOOPBACK + 1)},
      {"no address known: the route's", htonl(INADDR_ANY),
       htonl(INADDR_LOOPBACK)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    if (c.source != htonl(INADDR_ANY)) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = c.source;
      peer.st.probe_source = proto::socket_address(
          reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }
    peer.st.train_len = 2;
    peer.st.packet_size = 100;
    peer.script({word(ACK)});
    run_train_exchange(peer.st, peer.ctrl_sender, peer.udp_sender,
                       peer.probe_to());
    int got = 0;
    std::vector<uint8_t> buf(200);
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      if (recvfrom(peer.udp_peer, buf.data(), buf.size(), MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&from), &len) < 0)
        break;
      EXPECT_EQ(from.sin_addr.s_addr, c.seen);
      ++got;
    }
    EXPECT_EQ(got, 3);
  }
}

TEST(TrainExchange, AReceiverThatLeavesCutsAHugePauseShort) {
  // The receiver orders the longest spacing, asks for a train and closes:
  // the pause ends with its departure, not an hour later.
  FakeReceiver peer;
  peer.st.iterative = true;
  set_train_spacing(peer.st, 8388607);
  peer.script({});
  close(peer.ctrl_peer);
  peer.ctrl_peer = -1;
  testing::internal::CaptureStderr();
  const ExchangeResult result = run_train_exchange(
      peer.st, peer.ctrl_sender, peer.udp_sender, peer.probe_to());
  testing::internal::GetCapturedStderr();
  EXPECT_NE(result.end, ExchangeEnd::ACKED);
}

TEST(TrainExchange, AnIterativeSenderOutlivesAReceiverGoneMidTrain) {
  FakeReceiver peer;
  peer.st.iterative = true;
  close(peer.ctrl_peer);
  peer.ctrl_peer = -1;
  testing::internal::CaptureStderr();
  const ExchangeResult result = run_train_exchange(
      peer.st, peer.ctrl_sender, peer.udp_sender, peer.probe_to());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "send control message failed:\n");
  EXPECT_EQ(result.end, ExchangeEnd::LOST);
}

TEST(TrainExchangeDeathTest, AOneShotSenderExitsWhenTheNoticeCannotBeWritten) {
  EXPECT_EXIT(
      {
        FakeReceiver peer;
        close(peer.ctrl_peer);
        peer.ctrl_peer = -1;
        run_train_exchange(peer.st, peer.ctrl_sender, peer.udp_sender,
                           peer.probe_to());
      },
      testing::ExitedWithCode(255), "send control message failed:");
}

TEST(TrainExchange, ASilentReceiverEndsTheExchangeAsALostConnection) {
  FakeReceiver peer;
  peer.st.idle_limit_ms = 20;
  testing::internal::CaptureStderr();
  const ExchangeResult result = run_train_exchange(
      peer.st, peer.ctrl_sender, peer.udp_sender, peer.probe_to());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "the receiver sent nothing for"),
            std::string::npos);
  EXPECT_EQ(result.end, ExchangeEnd::OTHER);
  EXPECT_EQ(result.answer, proto::CTRL_READ_FAILED);
}

TEST(TrainExchange, AnOrderBurstDrawsNoMoreThanTheBudget) {
  // SEND_TRAIN and 30 NEG_ACKs at once for the longest trains of the
  // largest packets: 508 MB at once without a bound. Four of them are
  // more than the burst, so the last ones wait.
  FakeReceiver peer;
  peer.st.train_len = MAX_TRAIN_LEN;
  peer.st.packet_size = proto::MAX_PROBE_BYTES;
  peer.st.budget = full_budget(DEFAULT_MAX_RATE_MBIT, budget_clock_usec());
  queue(peer, repeat(word(NEG_ACK), 3));
  peer.script({word(ACK)});
  const int64_t start = budget_clock_usec();
  testing::internal::CaptureStderr();
  run_train_exchange(peer.st, peer.ctrl_sender, peer.udp_sender,
                     peer.probe_to());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("held back"),
            std::string::npos);
  const double sec = static_cast<double>(budget_clock_usec() - start) / 1e6;
  const double bytes = 4.0 * (MAX_TRAIN_LEN + 1) *
                       (proto::MAX_PROBE_BYTES + proto::IP_UDP_HEADER_BYTES);
  EXPECT_LE(bytes, peer.st.budget.burst + peer.st.budget.rate * sec);
}

}  // namespace
}  // namespace snd
