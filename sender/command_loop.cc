#include "sender/command_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "sender/output.h"
#include "sender/receiver_io.h"
#include "sender/timer.h"
#include "sender/train_exchange.h"

namespace snd {

// What the IPv4 and UDP headers add to a payload size in printed sizes.
constexpr int32_t HEADER_BYTES = proto::IP_UDP_HEADER_BYTES;

static void set_packet_size(SenderState& st, int32_t size_bytes) {
  say(st, LineKind::VERBOSE, "--> Packet size: %d bytes \n",
      size_bytes + HEADER_BYTES);
  st.packet_size =
      std::clamp(size_bytes, proto::PROBE_HEADER_BYTES, proto::MAX_PROBE_BYTES);
  if (st.packet_size != size_bytes)
    say(st, LineKind::VERBOSE,
        "--> Packet size out of range, using %d bytes \n",
        st.packet_size + HEADER_BYTES);
}

static void set_train_len(SenderState& st, int32_t train_len) {
  say(st, LineKind::VERBOSE, "--> New train length: %d\n", train_len);
  st.train_len = std::min(train_len, MAX_TRAIN_LEN);
  if (st.train_len != train_len)
    say(st, LineKind::VERBOSE, "--> Train length too long, using %d\n",
        st.train_len);
}

static RunEnd end_by_receiver(const SenderState& st, int ctrl_fd) {
  const time_t now = time(nullptr);
  say(st, LineKind::NORMAL, "Receiver terminates measurements on %s",
      ctime(&now));
  close(ctrl_fd);
  sleep(st.end_pause_sec);
  return RunEnd::RECEIVER_TERMINATE;
}

static RunEnd end_by_loss_limit(const SenderState& st, int ctrl_fd) {
  say(st, LineKind::NORMAL, "Too many losses..");
  say(st, LineKind::NORMAL, "Aborting measurements to avoid congestion \n\n");
  // Gives the receiver time to read TERMINATE before the close; one that
  // is gone already has nothing to read.
  if (send_to_receiver(st, ctrl_fd,
                       proto::make_ctrl_word(proto::TERMINATE, 0))) {
    sleep(st.end_pause_sec);
  }
  close(ctrl_fd);
  return RunEnd::LOSS_LIMIT;
}

// The sender ends the run itself: the receiver is told by TERMINATE, as
// at the loss limit, and the log says why, which the receiver cannot.
static RunEnd end_by_cut_off(const SenderState& st, int ctrl_fd) {
  if (st.cut_off == CutOff::RUN_TIME) {
    say(st, LineKind::NORMAL,
        "Receiver cut off: its run reached the --max-run limit of %d s\n",
        st.max_run_sec);
  } else {
    say(st, LineKind::NORMAL,
        "Receiver cut off: its address has spent its probe allowance "
        "(%.1f GB an hour)\n",
        CLIENT_ALLOWANCE_BYTES / 1e9);
  }
  if (send_to_receiver(st, ctrl_fd,
                       proto::make_ctrl_word(proto::TERMINATE, 0))) {
    sleep(st.end_pause_sec);
  }
  close(ctrl_fd);
  return RunEnd::CUT_OFF;
}

static RunEnd end_on_lost_connection(int ctrl_fd) {
  close(ctrl_fd);
  return RunEnd::RECEIVER_LOST;
}

// Tells when the receiver's spacing is longer than any pause is made.
static void note_long_spacing(const SenderState& st) {
  const timespec pause = bounded_pause(st);
  if (pause.tv_sec < MAX_PAUSE_MS / 1000) return;
  fprintf(stderr,
          "vantorel_snd: train spacing of %d ms ordered; pausing %d ms after "
          "each train\n",
          st.spacing_ms, MAX_PAUSE_MS);
}

static RunEnd end_on_unknown_code(const SenderState& st, int ctrl_fd,
                                  uint32_t word) {
  say(st, LineKind::DEBUG, "Unknown control message.. aborting\n");
  // A failed read of a connection that is gone is no code at all: the
  // receiver went away before it ended the run.
  const bool lost =
      word == proto::CTRL_READ_FAILED && proto::peer_gone(ctrl_fd);
  close(ctrl_fd);
  return lost ? RunEnd::RECEIVER_LOST : RunEnd::UNKNOWN_CODE;
}

RunEnd run_command_loop(SenderState& st, int ctrl_fd, int udp_fd,
                        const proto::SocketAddress& receiver) {
  proto::CtrlBytes buf{};
  bool has_pending = false;
  uint32_t pending = 0;
  for (;;) {
    uint32_t word = pending;
    if (has_pending) {
      has_pending = false;
    } else {
      word = recv_from_receiver(st, ctrl_fd, buf);
    }
    if (st.cut_off != CutOff::NONE) return end_by_cut_off(st, ctrl_fd);
    const int32_t value = proto::ctrl_value(word);
    switch (proto::ctrl_code(word)) {
      case proto::SET_TRAIN_LEN:
        set_train_len(st, value);
        break;
      case proto::SET_NUM_TRAINS:
        say(st, LineKind::VERBOSE, "--> New number of trains: %d\n", 1);
        break;
      case proto::TERMINATE:
        return end_by_receiver(st, ctrl_fd);
      case proto::ACK:
        say(st, LineKind::VERBOSE, "--> Redundant ACK \n");
        break;
      case proto::SET_PACKET_SIZE:
        set_packet_size(st, value);
        break;
      case proto::MAX_PACKET_SIZE:
        say(st, LineKind::VERBOSE, "--> Maximum packet size: %d bytes \n",
            value + HEADER_BYTES);
        break;
      case proto::SEND_TRAIN: {
        say(st, LineKind::VERBOSE, "--> New round number: %d\n", value);
        st.train_id = value;
        const ExchangeResult result =
            run_train_exchange(st, ctrl_fd, udp_fd, receiver);
        if (result.end == ExchangeEnd::LOSS_LIMIT)
          return end_by_loss_limit(st, ctrl_fd);
        if (result.end == ExchangeEnd::LOST)
          return end_on_lost_connection(ctrl_fd);
        if (result.end == ExchangeEnd::OTHER) {
          has_pending = true;
          pending = result.answer;
        }
        break;
      }
      case proto::CONTINUE_ROUND:
        say(st, LineKind::VERBOSE,
            "--> Continue with next round of measurements \n");
        break;
      case proto::SET_TRAIN_SPACING: {
        // The line shows the pause the spacing gives, so it is computed
        // before the line is written.
        const int32_t pause_ms = set_train_spacing(st, value);
        say(st, LineKind::VERBOSE,
            "Time period between packet pairs/trains: %d msec\n", pause_ms);
        note_long_spacing(st);
        break;
      }
      case proto::NEG_ACK:
        say(st, LineKind::VERBOSE, "--> Redundant NEG_ACK \n");
        break;
      default:
        return end_on_unknown_code(st, ctrl_fd, word);
    }
  }
}

}  // namespace snd
