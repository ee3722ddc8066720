#include "sender/run.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/ctrl_io.h"
#include "common/protocol.h"

namespace snd {
namespace {

using proto::ACK;
using proto::ECHO_PROBE;
using proto::NEG_ACK;
using proto::SEND_TRAIN;
using proto::SET_PACKET_SIZE;
using proto::SET_TRAIN_LEN;
using proto::TERMINATE;
using proto::TRAIN_SENT;

constexpr uint32_t word(uint8_t code, int32_t value = 0) {
  return proto::make_ctrl_word(code, value);
}

// A sender with a listening socket on a free loopback port and a probe
// sink on another, so whole runs can be served without fixed ports.
struct Sender {
  SenderState st;
  int probe_sink = -1;
  sockaddr_in listen_addr{};
  uint16_t probe_port = 0;
  char* screen_data = nullptr;
  size_t screen_size = 0;

  Sender() {
    st.sock_tcp = socket(AF_INET, SOCK_STREAM, 0);
    st.sock_udp = socket(AF_INET, SOCK_DGRAM, 0);
    probe_sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(st.sock_tcp, reinterpret_cast<sockaddr*>(&any), sizeof any),
              0);
    EXPECT_EQ(listen(st.sock_tcp, 1), 0);
    socklen_t len = sizeof listen_addr;
    getsockname(st.sock_tcp, reinterpret_cast<sockaddr*>(&listen_addr), &len);
    EXPECT_EQ(bind(probe_sink, reinterpret_cast<sockaddr*>(&any), sizeof any),
              0);
    sockaddr_in sink{};
    len = sizeof sink;
    getsockname(probe_sink, reinterpret_cast<sockaddr*>(&sink), &len);
    probe_port = ntohs(sink.sin_port);

    st.screen = open_memstream(&screen_data, &screen_size);
    st.timer_mode = TimerMode::SELECT;
    st.pending_pause = timeval{0, 0};
    st.spacing_ms = 0;
    st.end_pause_sec = 0;
  }
  ~Sender() {
    close(st.sock_tcp);
    close(st.sock_udp);
    close(probe_sink);
    fclose(st.screen);
    free(screen_data);
  }

  // Connects a receiver that has already queued its ten echoes and the
  // given orders, serves it, and returns everything it was sent back.
  std::vector<uint32_t> serve(std::initializer_list<uint32_t> orders) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    // The listen queue completes the connection before the accept.
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&listen_addr),
                      sizeof listen_addr),
              0);
    for (int i = 0; i < 10; ++i)
      proto::send_ctrl_msg(client, word(ECHO_PROBE, i));
    for (uint32_t w : orders) proto::send_ctrl_msg(client, w);
    shutdown(client, SHUT_WR);
    EXPECT_EQ(serve_receiver(st, probe_port), RunEnd::RECEIVER_TERMINATE);
    std::vector<uint32_t> got;
    proto::CtrlBytes buf{};
    while (recv(client, buf.data(), buf.size(), MSG_WAITALL) == 8)
      got.push_back(proto::decode_ctrl(buf));
    close(client);
    return got;
  }

  std::vector<std::vector<uint8_t>> probes() {
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint8_t> buf(proto::MAX_PROBE_BYTES);
    ssize_t n = 0;
    while ((n = recv(probe_sink, buf.data(), buf.size(), MSG_DONTWAIT)) >= 0)
      got.emplace_back(buf.begin(), buf.begin() + n);
    return got;
  }

  std::string screen() {
    fflush(st.screen);
    return std::string(screen_data, screen_size);
  }
};

TEST(ServeReceiver, GreetsEchoesAndAnnouncesTheMeasurements) {
  Sender s;
  const std::vector<uint32_t> got = s.serve({word(TERMINATE)});
  ASSERT_EQ(got.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], word(ECHO_PROBE, i));
  const std::string text = s.screen();
  const std::string head =
      "\n\nWaiting for receiver to establish control stream => OK\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string rest = text.substr(head.size());
  EXPECT_TRUE(rest.rfind("Receiver ", 0) == 0 ||
              rest.rfind("Unknown receiver ", 0) == 0)
      << rest;
  EXPECT_NE(rest.find(" starts measurements on "), std::string::npos);
  EXPECT_NE(rest.find("\nMeasurements are in progress. Please wait..\n"
                      "Receiver terminates measurements on "),
            std::string::npos)
      << rest;
}

TEST(ServeReceiver, TheNextRunKeepsTheSettingsAndRestartsTheSequence) {
  Sender s;
  s.st.normal_output = false;
  s.serve({word(SET_TRAIN_LEN, 1), word(SET_PACKET_SIZE, 40),
           word(SEND_TRAIN, 5), word(NEG_ACK), word(ACK), word(TERMINATE)});
  const auto first = s.probes();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(proto::get_be32(first[2], 8), 2u);

  // The second receiver orders nothing but a train.
  const std::vector<uint32_t> got =
      s.serve({word(SEND_TRAIN, 6), word(ACK), word(TERMINATE)});
  EXPECT_EQ(got.back(), word(TRAIN_SENT));
  const auto second = s.probes();
  ASSERT_EQ(second.size(), 2u) << "train length 1 is kept";
  for (const auto& p : second) {
    ASSERT_EQ(p.size(), 40u) << "packet size is kept";
    EXPECT_EQ(proto::get_be32(p, 8), 1u) << "train_seq starts again";
    EXPECT_EQ(proto::get_be32(p, 16), 6u);
    EXPECT_TRUE(std::equal(p.begin() + 20, p.end(), first[0].begin() + 20))
        << "the same filler in every run";
  }
  EXPECT_EQ(s.st.train_id, 6);
}

}  // namespace
}  // namespace snd
