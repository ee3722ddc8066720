/*
 * Drives run_command_loop in-process through FakeReceiver: a test queues control words at the
 * peer's end, runs the loop until it returns, then compares the screen text, the settings left in
 * SenderState, the words sent back and the closing of the connection. The runs end by TERMINATE,
 * an unknown code, a lost connection or one of the sender's own limits. Queueing comes before
 * run_loop() because both ends share one thread. After script(), a loop that read too far would
 * meet end of stream instead of blocking.
 */
#include "sender/command_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "common/protocol.h"
#include "sender/fake_receiver_test_util.h"
#include "sender/probe_budget.h"

namespace snd {
namespace {

using proto::ACK;
using proto::CONTINUE_ROUND;
using proto::MAX_PACKET_SIZE;
using proto::NEG_ACK;
using proto::SET_NUM_TRAINS;
using proto::SET_PACKET_SIZE;
using proto::SET_TRAIN_LEN;
using proto::SET_TRAIN_SPACING;
using proto::TERMINATE;

// One order followed by TERMINATE: the verbose line, and the settings after.
struct OrderCase {
  const char* name;
  uint32_t order;
  // The whole expected screen, compared for equality, so a clamped order lists both of its lines
  // here.
  const char* verbose;
  int32_t train_len;  // train length afterwards (3 is the initial value)
  int32_t packet_size;
  int32_t spacing_ms;
};
// Printed sizes include 28 header bytes and stored ones do not: an order of 10 prints 10 + 28 =
// 38, is raised to 20, and prints 20 + 28 = 48. An order that leaves a setting alone expects the
// starting values 3, 1500 and 0.
constexpr OrderCase ORDER_CASES[] = {
    {"train length", word(SET_TRAIN_LEN, 7), "--> New train length: 7\n", 7,
     1500, 0},
    // FF FF FF 01: the value is signed, so this is -1, not 16777215.
    {"negative train length", 0xFFFFFF01u, "--> New train length: -1\n", -1,
     1500, 0},
    {"number of trains always shows 1", word(SET_NUM_TRAINS, 99),
     "--> New number of trains: 1\n", 3, 1500, 0},
    {"redundant ACK", word(ACK), "--> Redundant ACK \n", 3, 1500, 0},
    {"packet size adds the headers", word(SET_PACKET_SIZE, 1472),
     "--> Packet size: 1500 bytes \n", 3, 1472, 0},
    {"maximum size changes nothing", word(MAX_PACKET_SIZE, 1472),
     "--> Maximum packet size: 1500 bytes \n", 3, 1500, 0},
    {"continue round", word(CONTINUE_ROUND),
     "--> Continue with next round of measurements \n", 3, 1500, 0},
    {"spacing in select mode", word(SET_TRAIN_SPACING, 500),
     "Time period between packet pairs/trains: 500 msec\n", 3, 1500, 500},
    {"redundant NEG_ACK", word(NEG_ACK), "--> Redundant NEG_ACK \n", 3, 1500,
     0},
    // A peer cannot make the sender read past its 16384-byte buffer, nor
    // send less than the header.
    {"size below the header", word(SET_PACKET_SIZE, 10),
     "--> Packet size: 38 bytes \n"
     "--> Packet size out of range, using 48 bytes \n",
     3, 20, 0},
    {"size above the buffer", word(SET_PACKET_SIZE, 20000),
     "--> Packet size: 20028 bytes \n"
     "--> Packet size out of range, using 16412 bytes \n",
     3, 16384, 0},
    {"negative size", word(SET_PACKET_SIZE, -5),
     "--> Packet size: 23 bytes \n"
     "--> Packet size out of range, using 48 bytes \n",
     3, 20, 0},
    {"train longer than the limit", word(SET_TRAIN_LEN, 5000),
     "--> New train length: 5000\n--> Train length too long, using 200\n", 200,
     1500, 0},
    {"the longest train the receiver orders", word(SET_TRAIN_LEN, 200),
     "--> New train length: 200\n", 200, 1500, 0},
    {"one past it", word(SET_TRAIN_LEN, 201),
     "--> New train length: 201\n--> Train length too long, using 200\n", 200,
     1500, 0},
};

TEST(CommandLoop, EachOrderWritesItsVerboseLineAndSetsItsField) {
  for (const OrderCase& c : ORDER_CASES) {
    SCOPED_TRACE(c.name);
    // A new peer for each row, because a run closes its control socket and leaves its settings
    // changed.
    FakeReceiver peer;
    // TERMINATE ends the run without adding to the screen: its line is a NORMAL one, which
    // FakeReceiver switches off.
    peer.script({c.order, word(TERMINATE)});
    EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
    EXPECT_EQ(peer.screen(), c.verbose);
    EXPECT_EQ(peer.st.train_len, c.train_len);
    EXPECT_EQ(peer.st.packet_size, c.packet_size);
    EXPECT_EQ(peer.st.spacing_ms, c.spacing_ms);
    // Orders have no answer.
    EXPECT_TRUE(peer.sent_words().empty());
    // Must follow sent_words(), which empties the socket: a word still waiting there would be read
    // as data and hide the close.
    EXPECT_TRUE(peer.peer_sees_close());
  }
}

TEST(CommandLoop, OrdersAreSilentWithoutVerbose) {
  for (const OrderCase& c : ORDER_CASES) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    peer.st.verbose_output = false;
    peer.script({c.order, word(TERMINATE)});
    EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
    EXPECT_EQ(peer.screen(), "");
  }
}

TEST(CommandLoop, UnassignedCodesEndTheRunWhateverTheOutputFlags) {
  int tried = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    const bool accepted = (code >= 1 && code <= 9) || code == NEG_ACK;
    if (accepted) continue;
    SCOPED_TRACE(code);
    ++tried;
    FakeReceiver peer;
    peer.st.verbose_output = false;  // as with -q
    // The order after the bad code must never be read.
    peer.script({word(static_cast<uint8_t>(code), 5), word(SET_TRAIN_LEN, 9)});
    EXPECT_EQ(peer.run_loop(), RunEnd::UNKNOWN_CODE);
    // FakeReceiver has normal output off as well, so this line is shown with both flags down.
    EXPECT_EQ(peer.screen(), "Unknown control message.. aborting\n");
    EXPECT_EQ(peer.st.train_len, 3);
    EXPECT_TRUE(peer.sent_words().empty());
    EXPECT_TRUE(peer.peer_sees_close());
  }
  // ECHO_PROBE, TRAIN_SENT, 10 to 15 and 18 to 255.
  EXPECT_EQ(tried, 246);
}

// FF FF FF FF is also what a failed read yields; from a receiver that is
// still there it is only a code the sender does not know.
TEST(CommandLoop, TheFailedReadWordFromALivePeerIsAnUnknownCode) {
  FakeReceiver peer;
  // Sent directly and not by script(), which would shut down the stream and make the peer look
  // gone; the result would then be RECEIVER_LOST.
  proto::send_ctrl_msg(peer.ctrl_peer, proto::CTRL_READ_FAILED);
  EXPECT_EQ(peer.run_loop(), RunEnd::UNKNOWN_CODE);
  EXPECT_EQ(peer.screen(), "Unknown control message.. aborting\n");
}

TEST(CommandLoop, ALostConnectionEndsTheRunAsTheReceiverLost) {
  struct Case {
    const char* name;
    size_t bytes;  // bytes of a message the peer gets out before it closes
  };
  constexpr Case cases[] = {{"end of stream", 0}, {"short message", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    const proto::CtrlBytes bytes = proto::encode_ctrl(word(SET_TRAIN_LEN, 4));
    // A raw write, since send_ctrl_msg sends a whole message and could not leave one cut short.
    ASSERT_EQ(write(peer.ctrl_peer, bytes.data(), c.bytes),
              static_cast<ssize_t>(c.bytes));
    // With no words to queue, this only ends the peer's side of the stream, so the sender's read
    // fails instead of waiting for more.
    peer.script({});
    EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_LOST);
    EXPECT_EQ(peer.screen(), "Unknown control message.. aborting\n");
    // Still the starting value: the 4 in the cut-off message was not obeyed.
    EXPECT_EQ(peer.st.train_len, 3);
    EXPECT_TRUE(peer.peer_sees_close());
  }
}

TEST(CommandLoop, TerminateWritesTheTimeAndClosesTheConnection) {
  FakeReceiver peer;
  peer.st.normal_output = true;
  peer.st.verbose_output = false;
  // The second order stays unread when the loop closes the socket, so the peer may see a reset,
  // which peer_sees_close() also accepts.
  peer.script({word(TERMINATE), word(SET_TRAIN_LEN, 9)});
  EXPECT_EQ(peer.run_loop(), RunEnd::RECEIVER_TERMINATE);
  const std::string prefix = "Receiver terminates measurements on ";
  const std::string text = peer.screen();
  // The ctime() text: 24 characters and a newline.
  ASSERT_EQ(text.size(), prefix.size() + 25);
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(peer.st.train_len, 3);
  EXPECT_TRUE(peer.peer_sees_close());
}

TEST(SetTrainSpacing, PauseByTimerMode) {
  struct Case {
    const char* name;
    TimerMode mode;
    int32_t spacing_ms;
    int32_t shown_ms;   // what the verbose line shows
    int32_t sleep_sec;  // sleep mode's pause afterwards
    timeval pending;    // select mode's next pause afterwards
  };
  // Differs from the zero pause FakeReceiver sets, so the sleep rows can show that pending_pause
  // was left untouched.
  constexpr timeval INITIAL{0, 500000};
  // Sleep mode takes whole seconds plus one: 1999 gives 1 + 1 = 2 s, shown as 2000. Select mode
  // splits the value: 1500 gives 1 s and 500000 us, while sleep_sec keeps its starting 1.
  constexpr Case cases[] = {
      {"sleep 500 rounds up to 1 s", TimerMode::SLEEP, 500, 1000, 1, INITIAL},
      {"sleep 1000 is strictly above: 2 s", TimerMode::SLEEP, 1000, 2000, 2,
       INITIAL},
      {"sleep 1999", TimerMode::SLEEP, 1999, 2000, 2, INITIAL},
      {"sleep 0", TimerMode::SLEEP, 0, 1000, 1, INITIAL},
      // A negative spacing must not become a huge unsigned sleep.
      {"sleep negative: no pause", TimerMode::SLEEP, -5000, 0, 0, INITIAL},
      {"select 500", TimerMode::SELECT, 500, 500, 1, {0, 500000}},
      {"select 1500", TimerMode::SELECT, 1500, 1500, 1, {1, 500000}},
      {"select 0", TimerMode::SELECT, 0, 0, 1, {0, 0}},
      // Never a negative timeout for select().
      {"select negative: no pause", TimerMode::SELECT, -1500, 0, 1, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    peer.st.timer_mode = c.mode;
    peer.st.pending_pause = INITIAL;
    peer.script({word(SET_TRAIN_SPACING, c.spacing_ms), word(TERMINATE)});
    peer.run_loop();
    EXPECT_EQ(peer.screen(), "Time period between packet pairs/trains: " +
                                 std::to_string(c.shown_ms) + " msec\n");
    // The spacing is kept as ordered, even when negative; only the pause made from it is held at
    // zero.
    EXPECT_EQ(peer.st.spacing_ms, c.spacing_ms);
    EXPECT_EQ(peer.st.sleep_sec, c.sleep_sec);
    EXPECT_EQ(peer.st.pending_pause.tv_sec, c.pending.tv_sec);
    EXPECT_EQ(peer.st.pending_pause.tv_usec, c.pending.tv_usec);
  }
}

}  // namespace
}  // namespace snd

namespace snd {
namespace {

TEST(CommandLoop, TheSenderEndsARunItMayNotContinueWithTerminate) {
  enum class Limit { NONE, RUN_PASSED, RUN_ENDS_WHILE_WAITING, ALLOWANCE };
  struct Case {
    const char* name;
    Limit limit;
    RunEnd end;
    const char* line;  // on the screen (and so in the log); "" for none
    // Datagrams expected at the probe socket: a train length of 3 brings 4, and a run that is cut
    // off brings none.
    size_t probes;
  };
  const Case cases[] = {
      {"within the limits", Limit::NONE, RunEnd::RECEIVER_TERMINATE, "", 4},
      {"a train ordered after --max-run", Limit::RUN_PASSED, RunEnd::CUT_OFF,
       "Receiver cut off: its run reached the --max-run limit of 7 s\n", 0},
      {"--max-run passes while the sender waits for an order",
       Limit::RUN_ENDS_WHILE_WAITING, RunEnd::CUT_OFF,
       "Receiver cut off: its run reached the --max-run limit of 7 s\n", 0},
      {"the address has spent its allowance", Limit::ALLOWANCE, RunEnd::CUT_OFF,
       "Receiver cut off: its address has spent its probe allowance "
       "(22.5 GB an hour)\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver peer;
    peer.st.verbose_output = false;
    peer.st.normal_output = true;
    // The loop prints this figure in the cut-off line. The moment the run ends is set separately
    // in run_deadline_usec, so no row has to last 7 s.
    peer.st.max_run_sec = 7;
    const int64_t now = budget_clock_usec();
    peer.st.budget = full_budget(DEFAULT_MAX_RATE_MBIT, now);
    // Has to come before the switch: the allowance row reaches the client's entry through
    // budget.current.
    start_client(peer.st.budget, peer.probe_to(), now);
    // An hour ahead, so that the deadline cannot end the rows that test something else.
    peer.st.run_deadline_usec = now + 3600LL * 1000000;
    peer.st.cut_off = CutOff::NONE;
    switch (c.limit) {
      case Limit::NONE:
        break;
      case Limit::RUN_PASSED:
        peer.st.run_deadline_usec = now - 1;
        break;
      case Limit::RUN_ENDS_WHILE_WAITING:
        // 100 ms ahead: late enough for the queued order to be read first, soon enough to keep the
        // test short.
        peer.st.run_deadline_usec = now + 100000;
        break;
      case Limit::ALLOWANCE:
        // Too little for the train, as a single probe of the starting 1500 bytes already exceeds
        // it.
        peer.st.budget.clients[peer.st.budget.current].bytes = 1000;
        break;
    }
    if (c.limit == Limit::RUN_ENDS_WHILE_WAITING) {
      // An order, then silence with the connection open: the idle limit
      // (60 s) is far off, the run's end is not.
      proto::send_ctrl_msg(peer.ctrl_peer, word(SET_TRAIN_LEN, 3));
    } else {
      // The ACK answers the train. Without it, TERMINATE would be taken as the answer to
      // TRAIN_SENT.
      peer.script({word(SET_TRAIN_LEN, 3), word(proto::SEND_TRAIN, 2),
                   word(ACK), word(TERMINATE)});
    }
    EXPECT_EQ(peer.run_loop(), c.end);
    const std::string screen = peer.screen();
    if (c.line[0] != '\0') {
      // A search and not an equality, because other NORMAL lines, such as the dated one for
      // TERMINATE, may share the screen.
      EXPECT_NE(screen.find(c.line), std::string::npos) << screen;
    } else {
      EXPECT_EQ(screen.find("cut off"), std::string::npos) << screen;
    }
    // Kept in a variable because reading the words removes them from the socket; a second call
    // would return none.
    const std::vector<uint32_t> words = peer.sent_words();
    if (c.end == RunEnd::CUT_OFF) {
      // Exactly one word: the run was cut off before any TRAIN_SENT, and the receiver was told
      // once.
      EXPECT_EQ(words, std::vector<uint32_t>{word(TERMINATE)});
    } else {
      EXPECT_EQ(words, std::vector<uint32_t>{word(proto::TRAIN_SENT)});
    }
    EXPECT_EQ(peer.probes().size(), c.probes);
    EXPECT_TRUE(peer.peer_sees_close());
  }
}

}  // namespace
}  // namespace snd
