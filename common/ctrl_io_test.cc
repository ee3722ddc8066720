#include "common/ctrl_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "common/test_util.h"

namespace proto {
namespace {

using test::SocketPair;

TEST(CtrlIo, RoundTripOfOneMessage) {
  SocketPair pair;
  send_ctrl_msg(pair.fd[0], make_ctrl_word(SET_TRAIN_SPACING, 500));
  CtrlBytes buf{};
  EXPECT_EQ(recv_ctrl_msg(pair.fd[1], buf, false), 0x0001F409u);
  EXPECT_EQ(buf, (CtrlBytes{0x00, 0x01, 0xF4, 0x09, 0, 0, 0, 0}));
}

TEST(CtrlIo, ShortReadsYieldMinusOne) {
  struct Case {
    const char* name;
    int bytes;  // how many bytes the peer writes before closing
  };
  constexpr Case cases[] = {{"seven bytes", 7}, {"end of stream", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    const uint8_t junk[8] = {0, 0, 0, 4, 0, 0, 0, 0};
    ASSERT_EQ(write(pair.fd[0], junk, c.bytes), c.bytes);
    close(pair.fd[0]);
    pair.fd[0] = -1;
    CtrlBytes buf{};
    EXPECT_EQ(recv_ctrl_msg(pair.fd[1], buf, false), CTRL_READ_FAILED);
  }
}

TEST(CtrlIo, ReceiverVariantReportsAFailedRead) {
  SocketPair pair;
  close(pair.fd[0]);
  pair.fd[0] = -1;
  CtrlBytes buf{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(recv_ctrl_msg(pair.fd[1], buf, true), CTRL_READ_FAILED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "recv control message failed:\n");
}

TEST(CtrlIoDeathTest, WriteToAPeerThatHasGoneAwayExits255) {
  // Without MSG_NOSIGNAL the process would die of SIGPIPE instead.
  EXPECT_EXIT(
      {
        int fd[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fd);
        close(fd[1]);
        send_ctrl_msg(fd[0], 0);
      },
      testing::ExitedWithCode(255), "send control message failed:\n");
}

}  // namespace
}  // namespace proto
