// Everything vantorel_snd keeps for its whole life. The program has one
// SenderState, owned by main and passed to every part by reference.
#ifndef VANTOREL_SENDER_STATE_H_
#define VANTOREL_SENDER_STATE_H_

#include <netinet/in.h>
#include <sys/time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/address.h"
#include "common/limits.h"
#include "common/protocol.h"
#include "sender/allow_list.h"
#include "sender/probe_budget.h"

namespace snd {

using proto::NAME_BYTES;
// Longest train length the sender agrees to send: the longest vantorel_rcv
// orders (its coalescence test starts at 200). A peer asking for more gets
// no more, so no order outweighs the heaviest real one.
constexpr int32_t MAX_TRAIN_LEN = PEAK_TRAIN_PACKETS - 1;

// Longest run of one receiver by default, in seconds: a full run of
// vantorel_rcv against a sender in sleep mode takes about 35 minutes.
constexpr int DEFAULT_MAX_RUN_SEC = 3600;

// How long a new connection may stay silent before it is closed: a
// receiver writes its first round-trip probe as soon as it is connected.
constexpr int FIRST_MESSAGE_LIMIT_MS = 5000;

// Connections kept for the next run while one is served.
constexpr int MAX_HELD_CONNECTIONS = 2;

// A connection accepted while another receiver was served.
struct HeldConnection {
  int fd = -1;
  int64_t accepted_usec = 0;  // budget clock
  bool spoke = false;         // its first message has come
  proto::SocketAddress peer;
};

// Why the sender ends a receiver's run on its own.
enum class CutOff {
  NONE,
  RUN_TIME,   // the run lasted --max-run
  ALLOWANCE   // the client address spent its allowance
};

// How the pause after each train is made.
enum class TimerMode {
  SELECT,  // select() with no descriptors and a microsecond timeout
  SLEEP    // sleep() for whole seconds
};

struct SenderState {
  // Settings fixed at start-up.
  FILE* log_file = nullptr;  // open with -o, else null; open until exit
  std::array<char, NAME_BYTES> log_name{};  // the -o argument, NUL-terminated
  FILE* screen = stdout;                    // standard output, except in tests
  bool normal_output = true;    // normal lines also go to the screen
  bool verbose_output = false;  // verbose lines are written at all
  bool iterative = false;       // serve the next receiver after a run
  int sock_tcp = -1;            // listening socket on the control port
  int sock_udp = -1;            // source of every probe to an IPv4 receiver
  int sock_udp6 = -1;           // the same for IPv6 receivers; -1 without
                                // IPv6
  TimerMode timer_mode = TimerMode::SLEEP;
  // Limits for whoever runs a public sender (--max-rate, --max-run,
  // --allow).
  double max_rate_mbit = DEFAULT_MAX_RATE_MBIT;  // over all receivers
  int max_run_sec = DEFAULT_MAX_RUN_SEC;         // per receiver
  AllowList allow;                               // empty: everyone
  // Probe traffic receivers may still draw; kept for the whole process.
  ProbeBudget budget;
  // Connections accepted during a run, oldest first.
  std::array<HeldConnection, MAX_HELD_CONNECTIONS> held{};
  int held_count = 0;
  int turned_away = 0;  // connections closed at once during this run

  // Train settings: set by the receiver's orders and kept from one run to
  // the next.
  int32_t train_len = 3;             // N; a train is N + 1 packets
  int32_t packet_size = 1500;        // UDP payload bytes of each probe
  int32_t train_id = 1;              // value of the last SEND_TRAIN
  int32_t spacing_ms = 500;          // value of the last SET_TRAIN_SPACING
  int32_t sleep_sec = 1;             // pause after a train in sleep mode, >= 0
  timeval pending_pause{0, 500000};  // pause after the next train (select)

  // Per run.
  std::array<uint8_t, proto::MAX_PROBE_BYTES> payload{};  // probe image
  uint32_t train_seq = 0;  // transmissions in this run, retransmissions too
  int32_t loss_count = 0;  // consecutive NEG_ACKs of the current train
  // The receiver gave a retransmitted train up without reading its notice,
  // and will answer that notice first.
  bool stale_notice = false;
  // When this receiver's run must end (budget clock); 0 for never.
  int64_t run_deadline_usec = 0;
  // Why the sender ends this run itself, once it has decided to.
  CutOff cut_off = CutOff::NONE;
  // Source address of the probes: the control connection's local address,
  // where the receiver connected to; empty leaves it to the route.
  proto::SocketAddress probe_source;

  // Longest wait for a message of the receiver before its run is ended:
  // vantorel_rcv is never silent for more than about a second plus a
  // round trip, and a round trip above 30 s breaks its connection anyway.
  int idle_limit_ms = 60000;

  // Seconds waited at the end of a run before the connection is given up
  // for good; tests set 0 so they never wait.
  unsigned end_pause_sec = 1;
};

}  // namespace snd

#endif  // VANTOREL_SENDER_STATE_H_
