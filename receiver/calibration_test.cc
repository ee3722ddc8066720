/*
 * Checks path calibration with tables of worked values, scripted discovery runs and real UDP
 * sockets on the loopback address. The arithmetic tests call one function per row and compare its
 * result. For discovery, discover() plays the part of the caller: it feeds discovery_step() one
 * train result at a time, lets the Discovery object carry the state between trains, and records
 * what each step asked for. The last test lets probe_local_latency() end a child process, then
 * reads what that child left in a socket pair and a log file.
 */
#include "receiver/calibration.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/ctrl_io.h"
#include "common/limits.h"
#include "common/protocol.h"
#include "receiver/coalescence.h"
#include "receiver/state.h"
#include "receiver/train.h"

namespace rcv {
namespace {

TEST(TrainSpacing, FromRoundTripTime) {
  struct Case {
    const char* name;
    double rtt_ms;
    int32_t expected_ms;
  };
  // NAN compares false with everything, so it cannot be "above 500" and takes the minimum. The
  // 1e12 row gives 1.25e12, far outside int32_t, so the cap has to apply before the conversion.
  // Twice 4194303 is 8388606.
  constexpr Case cases[] = {
      {"a LAN round trip takes the minimum", 0.3, 500},
      {"1.25 x 400 = 500 is not above 500", 400.0, 500},
      {"401 ms is truncated from 501.25", 401.0, 501},
      {"one second", 1000.0, 1250},
      {"an unmeasurable round trip takes the minimum", NAN, 500},
      {"twice the pause still fits a control value", 1e12, 4194303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(train_spacing_for_rtt(c.rtt_ms), c.expected_ms);
  }
}

TEST(PacketSizes, FromSegmentSize) {
  struct Case {
    const char* name;
    int32_t segment;
    int32_t max_size;
    int32_t min_size;
    int32_t bits;
  };
  // The rows follow from the segment size plus 12 bytes: 1460 gives 1472, and with 28 header bytes
  // (1472 + 28) x 8 = 12000 bits. The smallest size is 572 unless the largest is below that, as
  // with 536 + 12 = 548. A segment of 4 would give 16 and is raised to 20, hence (20 + 28) x 8 =
  // 384.
  constexpr Case cases[] = {
      {"no segment size reported", 0, 1472, 572, 12000},
      {"a small segment is also the smallest size", 536, 548, 548, 4608},
      {"Ethernet with timestamps", 1448, 1460, 572, 11904},
      {"Ethernet", 1460, 1472, 572, 12000},
      {"the cap itself", 16372, 16384, 572, 131296},
      {"loopback is capped", 65483, 16384, 572, 131296},
      {"never below the probe header", 4, 20, 20, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PathCalibration calibration;
    set_packet_sizes(c.segment, calibration);
    EXPECT_EQ(calibration.max_packet_size, c.max_size);
    EXPECT_EQ(calibration.min_packet_size, c.min_size);
    EXPECT_EQ(calibration.packet_bits, c.bits);
  }
}

TEST(PacketSizes, BitsCountTheHeadersOfThePathsFamily) {
  // An IPv6 Ethernet path reports a segment 20 bytes shorter; its packets
  // still fill the 1500-byte frame, and the bits on the wire say so.
  PathCalibration calibration;
  calibration.header_bytes = 48;
  set_packet_sizes(1440, calibration);
  EXPECT_EQ(calibration.max_packet_size, 1452);
  EXPECT_EQ(calibration.packet_bits, 1500 * 8);
}

TEST(PacketSizes, TheCoalescenceTestsProbesAreCappedOnlyForThisHost) {
  struct Case {
    const char* name;
    int32_t max_packet_size;
    bool local;
    int32_t expected;
  };
  constexpr Case cases[] = {
      {"loopback's 16 kB probes", 16384, true, LOCAL_COALESCENCE_PACKET_SIZE},
      {"Ethernet-sized probes on this host", 1472, true,
       LOCAL_COALESCENCE_PACKET_SIZE},
      {"at the cap", LOCAL_COALESCENCE_PACKET_SIZE, true,
       LOCAL_COALESCENCE_PACKET_SIZE},
      {"below the cap", 300, true, 300},
      {"a remote sender keeps its size", 16384, false, 16384},
      {"a remote Ethernet path", 1472, false, 1472},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coalescence_packet_size(c.max_packet_size, c.local), c.expected);
  }
}

TEST(MinDispersion, ThreeTimesTheUpperMiddleSample) {
  // Sorted, index 199 holds 20 and index 200 holds 22; the samples arrive
  // out of order.
  std::array<double, LATENCY_PROBES> samples{};
  for (int32_t i = 0; i < LATENCY_PROBES; ++i) {
    // The 200 odd slots hold 5 and the even ones 100 or more. Replacing one of each below leaves
    // 199 fives at sorted indices 0 to 198, then 20, 22 and the large values.
    samples[i] = i % 2 == 0 ? 100.0 + i : 5.0;
  }
  samples[17] = 22.0;
  samples[42] = 20.0;
  const std::array<double, LATENCY_PROBES> before = samples;
  // 3 x 22 = 66. The lower middle sample would give 60 and the mean of the two 63, so the test
  // tells the three choices apart.
  EXPECT_DOUBLE_EQ(min_dispersion_from_latency(samples), 66.0);
  EXPECT_EQ(samples, before);
}

// One scripted train of discovery at a given length.
struct Event {
  int32_t length;
  int result;
  double dispersion_usec;
};

// What one call of discover() saw. A good train's length goes into either kept or ignored; a bad
// or foreign train shows up in lengths alone.
struct DiscoveryRun {
  std::vector<int32_t> lengths;  // of every train requested, repeats too
  std::vector<int32_t> kept;     // lengths whose rate entered the sample
  std::vector<int32_t> ignored;  // good lengths printed as "(ignored)"
  int32_t spacing_orders = 0;    // SET_TRAIN_SPACING sent by discovery
  int32_t max_train_length = 0;
};

constexpr double MIN_DISPERSION_USEC = 30.0;
// Equals 500000 us, the bound that the scripted dispersions of 500000 and 500001 us test from both
// sides.
constexpr int32_t SPACING_MS = 500;

// Runs discovery with every train good and 100 us per packet, except that
// the next unused event takes the place of the train when its length is
// the one requested.
DiscoveryRun discover(const std::vector<Event>& events) {
  DiscoveryRun run;
  Discovery discovery;
  size_t next = 0;
  // The limit of 100 keeps a discovery that fails to finish from hanging the test; the longest
  // script in the table needs 23 trains.
  for (int32_t trains = 0; !discovery.done && trains < 100; ++trains) {
    const int32_t n = discovery.length;
    // 100 us for each of the n - 1 gaps is above the 30 us minimum, and even 47 x 100 = 4700 us at
    // length 48 is far below the pause.
    Event train{n, TRAIN_GOOD, (n - 1) * 100.0};
    // Events are used strictly in order, so one whose length is not requested holds back those
    // after it. Two bad events for length 3 make the first two trains of 3 fail and the third one
    // good.
    if (next < events.size() && events[next].length == n)
      train = events[next++];
    run.lengths.push_back(n);
    const DiscoveryStep step =
        discovery_step(discovery, train.result, train.dispersion_usec,
                       MIN_DISPERSION_USEC, SPACING_MS);
    if (step.good) (step.keep_rate ? run.kept : run.ignored).push_back(n);
    if (step.double_spacing) ++run.spacing_orders;
  }
  // last_good starts at 2, so a run without one good train still reports 2.
  run.max_train_length = discovery.last_good;
  return run;
}

const std::vector<int32_t> ALL_LENGTHS = {2,  3,  4,  5,  6,  8,  10, 12, 16,
                                          20, 24, 28, 32, 36, 40, 44, 48};

TEST(Discovery, ScriptedTrains) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<int32_t> lengths;
    int32_t spacing_orders;
    int32_t max_train_length;
  };
  // Bad trains add up over the whole run, and good ones in between do not reset the count: after
  // failures at 3, 3, 10 and 10, the one at 24 is the fifth and ends the run with 20 as the last
  // good length. Six foreign trains, one more than that limit, show that they are not counted.
  const Case cases[] = {
      {"every train good", {}, ALL_LENGTHS, 0, 48},
      {"five incomplete trains before any good one",
       {{2, TRAIN_BAD, 0},
        {2, TRAIN_BAD, 0},
        {2, TRAIN_BAD, 0},
        {2, TRAIN_BAD, 0},
        {2, TRAIN_BAD, 0}},
       {2, 2, 2, 2, 2},
       0,
       2},
      {"incomplete at 3, 3, 10, 10 and 24",
       {{3, TRAIN_BAD, 0},
        {3, TRAIN_BAD, 0},
        {10, TRAIN_BAD, 0},
        {10, TRAIN_BAD, 0},
        {24, TRAIN_BAD, 0}},
       {2, 3, 3, 3, 4, 5, 6, 8, 10, 10, 10, 12, 16, 20, 24},
       0,
       20},
      {"foreign packets repeat the length and count for nothing",
       {{2, TRAIN_FOREIGN, 0},
        {2, TRAIN_FOREIGN, 0},
        {2, TRAIN_FOREIGN, 0},
        {2, TRAIN_FOREIGN, 0},
        {2, TRAIN_FOREIGN, 0},
        {2, TRAIN_FOREIGN, 0}},
       {2,  2,  2,  2,  2,  2,  2,  3,  4,  5,  6, 8,
        10, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48},
       0,
       48},
      {"a train longer than the pause doubles it once and ends discovery",
       {{16, TRAIN_GOOD, 500001.0}},
       {2, 3, 4, 5, 6, 8, 10, 12, 16},
       1,
       16},
      {"a train exactly as long as the pause changes nothing",
       {{16, TRAIN_GOOD, 500000.0}},
       ALL_LENGTHS,
       0,
       48},
      {"the fifth failure ends it with the last good length",
       {{2, TRAIN_BAD, 0},
        {3, TRAIN_BAD, 0},
        {4, TRAIN_BAD, 0},
        {5, TRAIN_BAD, 0},
        {6, TRAIN_BAD, 0}},
       {2, 2, 3, 3, 4, 4, 5, 5, 6},
       0,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DiscoveryRun run = discover(c.events);
    EXPECT_EQ(run.lengths, c.lengths);
    EXPECT_EQ(run.spacing_orders, c.spacing_orders);
    EXPECT_EQ(run.max_train_length, c.max_train_length);
  }
}

TEST(Discovery, RatesBelowTheMinimumDispersionAreIgnoredButGood) {
  // At length 8 the minimum is 7 x 30 = 210 us; a dispersion of exactly
  // that is not above it.
  const DiscoveryRun run = discover({{8, TRAIN_GOOD, 210.0}});
  EXPECT_EQ(run.ignored, std::vector<int32_t>{8});
  EXPECT_EQ(run.lengths, ALL_LENGTHS);
  EXPECT_EQ(run.max_train_length, 48);
  // Only the rate of length 8 is left out, 16 of 17 being kept; an ignored rate does not stop the
  // lengths from growing to 48.
  EXPECT_EQ(run.kept.size(), ALL_LENGTHS.size() - 1);

  // The doubling train still keeps its rate: it passes the minimum.
  const DiscoveryRun doubled = discover({{16, TRAIN_GOOD, 600000.0}});
  // The minimum at length 16 is 15 x 30 = 450 us.
  EXPECT_EQ(doubled.kept.back(), 16);
  EXPECT_TRUE(doubled.ignored.empty());
}

// A UDP socket bound to the loopback address on a free port.
int bound_udp_socket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays 0 from the initialization, which makes the kernel choose one; getsockname()
  // tells which.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket() gives -1, on which bind() fails too, so this one check covers both. On
  // success the caller owns the descriptor and has to close it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(LatencyProbes, ComeBackToTheSocketsOwnAddress) {
  const int fd = bound_udp_socket();
  ASSERT_GE(fd, 0);
  std::array<uint8_t, 1472> payload{};
  std::array<double, LATENCY_PROBES> samples;
  // No elapsed time is negative, so a slot that was not filled in still holds -1 and fails the
  // check below.
  samples.fill(-1.0);
  probe_local_latency(fd, payload, 1472, samples, 1000);
  close(fd);
  for (double s : samples) ASSERT_GE(s, 0.0);
}

TEST(PacketSizes, ALocalCoalescenceTrainFitsTheReceiveBuffer) {
  // The whole train is sent before one datagram is read, as when the
  // receiver waits for a CPU while the train arrives over loopback.
  const int rcv = bound_udp_socket();
  ASSERT_GE(rcv, 0);
  const int rcvbuf = proto::PROBE_SOCKET_BUFFER_BYTES;
  // On Linux a size above the system's limit is reduced without an error, so the final count, not
  // this result, shows whether the buffer was large enough.
  ASSERT_EQ(setsockopt(rcv, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf), 0);
  sockaddr_in to{};
  socklen_t to_len = sizeof to;
  ASSERT_EQ(getsockname(rcv, reinterpret_cast<sockaddr*>(&to), &to_len), 0);
  const int snd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(snd, 0);
  std::array<uint8_t, LOCAL_COALESCENCE_PACKET_SIZE> probe{};
  constexpr int32_t PACKETS = COALESCENCE_TRAIN_LEN + 1;
  for (int32_t i = 0; i < PACKETS; ++i) {
    // UDP reports a successful send even when the receiver's buffer is full and the datagram is
    // dropped; a loss shows only in the count of queued datagrams.
    ASSERT_EQ(sendto(snd, probe.data(), probe.size(), 0,
                     reinterpret_cast<sockaddr*>(&to), to_len),
              static_cast<ssize_t>(probe.size()));
  }
  int32_t queued = 0;
  while (recv(rcv, probe.data(), probe.size(), MSG_DONTWAIT) > 0) ++queued;
  close(snd);
  close(rcv);
  EXPECT_EQ(queued, PACKETS);
}

TEST(LatencyProbesDeathTest, LostProbesEndTheRunInOrder) {
  // An unbound socket has no address to come back to: every probe is lost.
  int ctrl[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ctrl), 0);
  char log_name[] = "/tmp/calibration_test_log_XXXXXX";
  // Only the unique name is needed here, since the child opens the file again by that name.
  const int log_fd = mkstemp(log_name);
  ASSERT_GE(log_fd, 0);
  close(log_fd);
  // Runs in the child process of EXPECT_EXIT, so the globals set here keep their old values in the
  // parent. The socket pair and the log file are what carry results back.
  auto run = [&] {
    log_file = fopen(log_name, "w");
    sock_tcp = ctrl[0];
    sock_udp = socket(AF_INET, SOCK_DGRAM, 0);
    std::array<uint8_t, 100> payload{};
    std::array<double, LATENCY_PROBES> samples{};
    // With a 1 ms time-out, the ten losses in a row that end the run take about 10 ms rather than
    // 10 s.
    probe_local_latency(sock_udp, payload, 100, samples, 1);
  };
  // Status -1 reaches the parent as its low eight bits, 255. The expected text is a regular
  // expression, hence the escaped question mark.
  EXPECT_EXIT(run(), testing::ExitedWithCode(255),
              "Local latency probes are not coming back: is UDP port 48698 "
              "blocked locally\\?\n");

  // The sender was told the run is over, and the log says why.
  proto::CtrlBytes msg{};
  // The parent still holds both ends of the pair, so the bytes outlive the child. Reading them one
  // by one also checks their order.
  EXPECT_EQ(proto::recv_ctrl_msg(ctrl[1], msg, false),
            proto::make_ctrl_word(proto::CONTINUE_ROUND, 0));
  EXPECT_EQ(proto::recv_ctrl_msg(ctrl[1], msg, false),
            proto::make_ctrl_word(proto::TERMINATE, 0));
  close(ctrl[0]);
  close(ctrl[1]);
  FILE* log = fopen(log_name, "r");
  ASSERT_NE(log, nullptr);
  std::array<char, 256> text{};
  const size_t got = fread(text.data(), 1, text.size() - 1, log);
  fclose(log);
  unlink(log_name);
  // Compares the whole content, so a second message or any other line in the log would fail the
  // test.
  EXPECT_EQ(std::string(text.data(), got),
            "Local latency probes are not coming back: is UDP port 48698 "
            "blocked locally?\n");
}

}  // namespace
}  // namespace rcv
