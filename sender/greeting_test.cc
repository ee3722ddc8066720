/*
 * Checks the start of a receiver's run without a network: echo_probes talks over a connected
 * socket pair, and greet_receiver writes to a screen held in memory. In the echo tests the input
 * is queued before the call and the replies are collected after it, so one thread can play both
 * ends. Replies are read without blocking, which turns a missing echo into a failed check instead
 * of a hang.
 */
#include "sender/greeting.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "common/test_util.h"

namespace snd {
namespace {

using proto::test::SocketPair;

TEST(EchoProbes, EchoesExactlyTenWords) {
  SocketPair pair;
  // Bytes 4 to 7 carry junk: they are not echoed.
  for (uint32_t i = 0; i < 11; ++i) {
    // The last two echoed bytes change with i, so a lost or reordered echo shows: i = 4 sends 12
    // 34 04 0C.
    const std::array<uint8_t, 8> msg = {0x12,
                                        0x34,
                                        static_cast<uint8_t>(i),
                                        static_cast<uint8_t>(i * 3),
                                        0xAA,
                                        0xBB,
                                        0xCC,
                                        0xDD};
    ASSERT_EQ(write(pair.fd[1], msg.data(), msg.size()), 8);
  }
  static SenderState st;
  echo_probes(st, pair.fd[0]);
  for (uint32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    std::array<uint8_t, 8> got{};
    ASSERT_EQ(recv(pair.fd[1], got.data(), got.size(), MSG_DONTWAIT), 8);
    EXPECT_EQ(
        got, (std::array<uint8_t, 8>{0x12, 0x34, static_cast<uint8_t>(i),
                                     static_cast<uint8_t>(i * 3), 0, 0, 0, 0}));
  }
  std::array<uint8_t, 8> more{};
  EXPECT_LT(recv(pair.fd[1], more.data(), more.size(), MSG_DONTWAIT), 0)
      << "nothing beyond the tenth echo";
  // The eleventh message is left for the command loop.
  EXPECT_EQ(recv(pair.fd[0], more.data(), more.size(), MSG_DONTWAIT), 8);
}

TEST(EchoProbes, AFailedReadIsEchoedAsAllOnes) {
  SocketPair pair;
  for (int i = 0; i < 9; ++i) proto::send_ctrl_msg(pair.fd[1], 0);
  ASSERT_EQ(write(pair.fd[1], "abc", 3), 3);  // a short tenth message
  // Only the sending direction is closed. The read of the tenth message meets the end of the
  // stream after three bytes, while fd[1] can still receive the echoes.
  shutdown(pair.fd[1], SHUT_WR);
  static SenderState st;
  echo_probes(st, pair.fd[0]);
  std::array<uint8_t, 80> got{};
  ASSERT_EQ(recv(pair.fd[1], got.data(), got.size(), MSG_DONTWAIT), 80);
  const std::array<uint8_t, 8> last = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // Nine echoes of 8 bytes fill offsets 0 to 71, so the tenth starts at 72.
  EXPECT_TRUE(std::equal(last.begin(), last.end(), got.begin() + 72));
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 72,
                          [](uint8_t b) { return b == 0; }));
}

TEST(GreetReceiver, ProbesGoToThePeerAddressOnTheProbePort) {
  char* data = nullptr;
  size_t size = 0;
  SenderState st;
  st.screen = open_memstream(&data, &size);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(40000);  // the receiver's ephemeral TCP port
  const proto::SocketAddress peer = proto::socket_address(
      reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  const proto::SocketAddress probe_to =
      greet_receiver(st, peer, proto::PROBE_PORT);
  // open_memstream makes data and size valid at a flush or close, so the stream is closed before
  // the text is copied; the buffer is then the caller's to free.
  fclose(st.screen);
  const std::string text(data, size);
  free(data);
  ASSERT_EQ(probe_to.length, sizeof(sockaddr_in));
  sockaddr_in to{};
  memcpy(&to, &probe_to.storage, sizeof to);
  EXPECT_EQ(to.sin_family, AF_INET);
  EXPECT_EQ(to.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  const auto* port = reinterpret_cast<const uint8_t*>(&to.sin_port);
  // 0xBE3A is 190 * 256 + 58 = 48698; comparing bytes checks network order whatever the host's own
  // order is.
  EXPECT_EQ(port[0], 0xBE);
  EXPECT_EQ(port[1], 0x3A);
  EXPECT_NE(text.find("starts measurements on "), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace snd
