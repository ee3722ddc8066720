/*
 * Exercises the control connection's reads, writes and pauses over a local socket pair, with the
 * test playing the receiver at the far end. Captured stderr is part of what is checked, because a
 * silent receiver and a lost one give the same return value.
 */
#include "sender/receiver_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/ctrl_io.h"
#include "common/protocol.h"

namespace snd {
namespace {

struct Pair {
  int fd[2] = {-1, -1};  // [0] the sender's end, [1] the receiver's
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void close_receiver() {
    close(fd[1]);
    // Marks the end as closed, so the destructor does not close a descriptor number that may since
    // have been reused.
    fd[1] = -1;
  }
};

TEST(RecvFromReceiver, ASilentReceiverIsCutOffAfterTheIdleLimit) {
  Pair pair;
  SenderState st;
  st.idle_limit_ms = 20;
  proto::CtrlBytes buf{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(recv_from_receiver(st, pair.fd[0], buf), proto::CTRL_READ_FAILED);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "the receiver sent nothing"),
            std::string::npos);
  // The connection is shut: the receiver sees its end at once.
  uint8_t byte = 0;
  // Only end of stream gives 0 here; on a connection still open, MSG_DONTWAIT makes recv return -1
  // instead of blocking.
  EXPECT_EQ(recv(pair.fd[1], &byte, 1, MSG_DONTWAIT), 0);
}

TEST(RecvFromReceiver, AMessageOrTheEndIsReadAsEver) {
  Pair pair;
  SenderState st;
  st.idle_limit_ms = 20;
  proto::CtrlBytes buf{};
  proto::send_ctrl_msg(pair.fd[1], proto::make_ctrl_word(proto::ACK, 0));
  EXPECT_EQ(recv_from_receiver(st, pair.fd[0], buf),
            proto::make_ctrl_word(proto::ACK, 0));
  // A closed peer makes the descriptor readable, so the call goes on to the read and skips the
  // idle branch with its message.
  pair.close_receiver();
  testing::internal::CaptureStderr();
  EXPECT_EQ(recv_from_receiver(st, pair.fd[0], buf), proto::CTRL_READ_FAILED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
      << "a lost connection is no silence";
}

TEST(SendToReceiver, AFailedWriteEndsTheRunOfAnIterativeSender) {
  Pair pair;
  SenderState st;
  st.iterative = true;
  EXPECT_TRUE(send_to_receiver(st, pair.fd[0], 16));
  pair.close_receiver();
  testing::internal::CaptureStderr();
  // The send uses MSG_NOSIGNAL, so writing to the closed peer returns an error instead of killing
  // the test with SIGPIPE.
  EXPECT_FALSE(send_to_receiver(st, pair.fd[0], 16));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "send control message failed:\n");
}

TEST(SendToReceiverDeathTest, AFailedWriteEndsAOneShotSender) {
  // The block runs in a child process, which exit(-1) ends; only the low eight bits of the status
  // survive, hence 255. It relies on a default SenderState not being iterative.
  EXPECT_EXIT(
      {
        Pair pair;
        pair.close_receiver();
        send_to_receiver(SenderState{}, pair.fd[0], 16);
      },
      testing::ExitedWithCode(255), "send control message failed:");
}

TEST(WaitUnlessDeparted, OnlyTheReceiversDepartureCutsAPauseShort) {
  struct Case {
    const char* name;
    bool order_waiting;  // the receiver wrote a message before the pause
    bool half_close;     // it then shut its sending side
    bool full_close;     // it closed its end altogether
    bool departed;
  };
  constexpr Case cases[] = {
      {"nobody speaks", false, false, false, false},
      {"an order waits unread", true, false, false, false},
      {"the receiver closed", false, false, true, true},
      {"goodbyes written, then its sending side shut", true, true, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    // The message has to go out before the shutdown, after which this end can no longer write.
    if (c.order_waiting) proto::send_ctrl_msg(pair.fd[1], 0x00000103);
    if (c.half_close) shutdown(pair.fd[1], SHUT_WR);
    if (c.full_close) pair.close_receiver();
    // A departure returns at once; the 60 s would time the test out.
    const timespec pause = c.departed ? timespec{60, 0} : timespec{0, 20000000};
    // Calls the overload without a SenderState, so no waiting room is involved. In the cases
    // without a departure it returns false only once the 20 ms are up.
    EXPECT_EQ(wait_unless_departed(pair.fd[0], pause), c.departed);
    if (c.order_waiting) {
      proto::CtrlBytes buf{};
      // Bytes written before a half close stay readable, so the order must still arrive whole even
      // when the receiver has departed.
      EXPECT_EQ(proto::recv_ctrl_msg(pair.fd[0], buf, false), 0x00000103u)
          << "the pause reads nothing";
    }
  }
}

}  // namespace
}  // namespace snd
