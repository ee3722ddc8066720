// Test double for the far end of a run: a socket pair stands in for the
// control connection and a loopback UDP socket on a free port for the
// receiver's probe port, so tests drive the command loop in-process.
#ifndef VANTOREL_SENDER_FAKE_RECEIVER_TEST_UTIL_H_
#define VANTOREL_SENDER_FAKE_RECEIVER_TEST_UTIL_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "sender/command_loop.h"
#include "sender/state.h"

namespace snd {

struct FakeReceiver {
  int ctrl_sender = -1;  // the sender's end of the control connection
  int ctrl_peer = -1;    // the receiver's end
  int udp_sender = -1;   // the sender's probe socket
  int udp_peer = -1;     // where the probes arrive
  sockaddr_in probe_addr{};
  char* screen_data = nullptr;
  size_t screen_size = 0;
  SenderState st;

  FakeReceiver() {
    int pair[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ctrl_sender = pair[0];
    ctrl_peer = pair[1];
    udp_sender = socket(AF_INET, SOCK_DGRAM, 0);
    udp_peer = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(udp_sender, 0);
    EXPECT_GE(udp_peer, 0);
    // Room for the longest trains the tests send, so none is dropped.
    const int rcvbuf = 4 << 20;
    setsockopt(udp_peer, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    probe_addr.sin_family = AF_INET;
    probe_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    probe_addr.sin_port = 0;
    EXPECT_EQ(bind(udp_peer, reinterpret_cast<sockaddr*>(&probe_addr),
                   sizeof probe_addr),
              0);
    socklen_t len = sizeof probe_addr;
    getsockname(udp_peer, reinterpret_cast<sockaddr*>(&probe_addr), &len);

    st.screen = open_memstream(&screen_data, &screen_size);
    st.normal_output = false;
    st.verbose_output = true;
    // Select mode with no pause and no end-of-run wait: nothing sleeps.
    st.timer_mode = TimerMode::SELECT;
    st.pending_pause = timeval{0, 0};
    st.spacing_ms = 0;
    st.end_pause_sec = 0;
  }

  ~FakeReceiver() {
    for (int fd : {ctrl_sender, ctrl_peer, udp_sender, udp_peer})
      if (fd >= 0) close(fd);
    fclose(st.screen);
    free(screen_data);
  }

  // Queues the receiver's messages, then ends its side of the stream so a
  // sender that reads past the script sees end of stream, not a hang.
  void script(std::initializer_list<uint32_t> words) {
    for (uint32_t word : words) proto::send_ctrl_msg(ctrl_peer, word);
    shutdown(ctrl_peer, SHUT_WR);
  }

  // Where the probes go, as the sender takes an address.
  proto::SocketAddress probe_to() const {
    return proto::socket_address(
        reinterpret_cast<const sockaddr*>(&probe_addr), sizeof probe_addr);
  }

  RunEnd run_loop() {
    const RunEnd end =
        run_command_loop(st, ctrl_sender, udp_sender, probe_to());
    ctrl_sender = -1;  // the loop closed it
    return end;
  }

  std::string screen() {
    fflush(st.screen);
    return std::string(screen_data, screen_size);
  }

  // Every word the sender wrote so far; never blocks.
  std::vector<uint32_t> sent_words() {
    std::vector<uint32_t> words;
    proto::CtrlBytes buf{};
    while (recv(ctrl_peer, buf.data(), buf.size(), MSG_DONTWAIT) ==
           static_cast<ssize_t>(buf.size()))
      words.push_back(proto::decode_ctrl(buf));
    return words;
  }

  // True when the sender's end of the control connection has been closed:
  // end of stream, or a reset when it closed with orders left unread.
  bool peer_sees_close() {
    uint8_t byte = 0;
    const ssize_t n = recv(ctrl_peer, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Every probe that has arrived so far; never blocks.
  std::vector<std::vector<uint8_t>> probes() {
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint8_t> buf(proto::MAX_PROBE_BYTES + 1);
    for (;;) {
      const ssize_t n = recv(udp_peer, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0) break;
      got.emplace_back(buf.begin(), buf.begin() + n);
    }
    return got;
  }
};

constexpr uint32_t word(uint8_t code, int32_t value = 0) {
  return proto::make_ctrl_word(code, value);
}

}  // namespace snd

#endif  // VANTOREL_SENDER_FAKE_RECEIVER_TEST_UTIL_H_
