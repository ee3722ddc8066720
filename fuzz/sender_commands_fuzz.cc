// The sender's command loop over any sequence of 8-byte control messages:
// dispatch, train settings, the answer held over from a train exchange.
// The messages arrive on one end of a socketpair; probes go to a loopback
// UDP socket of the harness and are thrown away.
//
// To keep one input cheap the harness rewrites two values before they are
// fed in: train lengths above 11 are taken modulo 12, and positive train
// spacings other than 1 ms become 0. The timer is always select. Every other
// byte reaches the loop as it stands. With at most 12 packets a train, the
// 128 messages of the longest input never exhaust the sender's probe
// budget, so no input waits for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/protocol.h"
#include "sender/command_loop.h"
#include "sender/state.h"

// Longest input fed in: 128 messages, well inside a socket buffer, so the
// harness can write it all before the loop reads.
constexpr size_t MAX_INPUT_BYTES = 1024;
constexpr int32_t MAX_FUZZ_TRAIN_LEN = 11;

static void fail(const char* what) {
  perror(what);
  abort();
}

// A loopback UDP socket that takes the probes, and the sender's own socket.
struct ProbeSink {
  int sink = -1;
  int source = -1;
  sockaddr_in to{};
};

static const ProbeSink& probe_sink() {
  static ProbeSink s;
  if (s.sink >= 0) return s;
  s.sink = socket(AF_INET, SOCK_DGRAM, 0);
  s.source = socket(AF_INET, SOCK_DGRAM, 0);
  if (s.sink < 0 || s.source < 0) fail("socket");
  s.to.sin_family = AF_INET;
  s.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s.sink, reinterpret_cast<sockaddr*>(&s.to), sizeof s.to) != 0)
    fail("bind");
  socklen_t len = sizeof s.to;
  if (getsockname(s.sink, reinterpret_cast<sockaddr*>(&s.to), &len) != 0)
    fail("getsockname");
  return s;
}

// Reads back every probe that reached the sink and checks what the sender
// put on the wire: a whole header, no more than its packet buffer, and an
// index inside the longest train the harness lets through.
static void check_probes(int fd) {
  std::vector<uint8_t> probe(proto::MAX_PROBE_BYTES + 1);
  for (;;) {
    const ssize_t got = recv(fd, probe.data(), probe.size(), MSG_DONTWAIT);
    if (got < 0) return;
    const auto len = static_cast<size_t>(got);
    if (len < proto::PROBE_HEADER_BYTES || len > proto::MAX_PROBE_BYTES) {
      fprintf(stderr, "probe of %zu bytes\n", len);
      abort();
    }
    proto::ProbeHeader header;
    proto::read_probe_header(std::span<const uint8_t>(probe.data(), len),
                             header);
    if (header.packet_index > static_cast<uint32_t>(MAX_FUZZ_TRAIN_LEN) ||
        header.train_seq == 0) {
      fprintf(stderr, "probe index %u seq %u\n", header.packet_index,
              header.train_seq);
      abort();
    }
  }
}

static void make_cheap(std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at + proto::CTRL_MSG_BYTES <= bytes.size();
       at += proto::CTRL_MSG_BYTES) {
    const uint32_t word = proto::get_be32(bytes, at);
    const uint8_t code = proto::ctrl_code(word);
    int32_t value = proto::ctrl_value(word);
    if (code == proto::SET_TRAIN_LEN && value > MAX_FUZZ_TRAIN_LEN) {
      value %= MAX_FUZZ_TRAIN_LEN + 1;
    } else if (code == proto::SET_TRAIN_SPACING && value > 1) {
      value = 0;
    } else {
      continue;
    }
    proto::put_be32(bytes, at, proto::make_ctrl_word(code, value));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MAX_INPUT_BYTES) return 0;
  static FILE* screen = fopen("/dev/null", "w");
  if (screen == nullptr) fail("fopen /dev/null");
  const ProbeSink& sink = probe_sink();

  std::vector<uint8_t> bytes(data, data + size);
  make_cheap(bytes);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) fail("socketpair");
  if (!bytes.empty() && write(pair[1], bytes.data(), bytes.size()) !=
                            static_cast<ssize_t>(bytes.size())) {
    fail("write");
  }
  // The end of the messages reads as a lost connection, which ends the loop.
  shutdown(pair[1], SHUT_WR);

  static snd::SenderState st;
  st = snd::SenderState{};
  st.screen = screen;
  st.normal_output = false;
  st.timer_mode = snd::TimerMode::SELECT;
  st.spacing_ms = 0;
  st.pending_pause = timeval{0, 0};
  st.end_pause_sec = 0;
  const snd::RunEnd end =
      snd::run_command_loop(
          st, pair[0], sink.source,
          proto::socket_address(reinterpret_cast<const sockaddr*>(&sink.to),
                                sizeof sink.to));
  if (end != snd::RunEnd::RECEIVER_TERMINATE &&
      end != snd::RunEnd::LOSS_LIMIT && end != snd::RunEnd::UNKNOWN_CODE &&
      end != snd::RunEnd::RECEIVER_LOST) {
    abort();
  }
  if (st.train_len > snd::MAX_TRAIN_LEN ||
      st.packet_size < proto::PROBE_HEADER_BYTES ||
      st.packet_size > proto::MAX_PROBE_BYTES) {
    fprintf(stderr, "sender settings out of range: len %d size %d\n",
            st.train_len, st.packet_size);
    abort();
  }
  // run_command_loop closed pair[0].
  close(pair[1]);
  check_probes(sink.sink);
  return 0;
}
