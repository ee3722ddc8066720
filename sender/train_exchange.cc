#include "sender/train_exchange.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "common/ctrl_io.h"
#include "common/protocol.h"

namespace snd {

timeval select_pause_for(int32_t spacing_ms) {
  if (spacing_ms < 0) return timeval{0, 0};
  return timeval{spacing_ms / 1000, (spacing_ms % 1000) * 1000L};
}

// Hands packets probes to the socket back to back. Only the index changes
// between two sends, so nothing but the header write and the send itself
// sits between the packets.
static void send_probes(SenderState& st, int udp_fd,
                        const proto::SocketAddress& receiver, int32_t packets,
                        size_t size_bytes) {
  const auto* to = reinterpret_cast<const sockaddr*>(&receiver.storage);
  for (int32_t k = 0; k < packets; ++k) {
    proto::put_be32(st.payload, proto::PACKET_INDEX_OFFSET,
                    static_cast<uint32_t>(k));
    // A lost packet shows at the receiver as an incomplete train, which it
    // answers with NEG_ACK; there is nothing better to do with the error.
    sendto(udp_fd, st.payload.data(), size_bytes, MSG_NOSIGNAL, to,
           receiver.length);
  }
}

static void pause_after_train(SenderState& st, const timeval& rearm) {
  if (st.timer_mode == TimerMode::SLEEP) {
    sleep(static_cast<unsigned>(std::max(st.sleep_sec, 0)));
    return;
  }
  timeval timeout = st.pending_pause;
  select(0, nullptr, nullptr, nullptr, &timeout);
  st.pending_pause = rearm;
}

ExchangeResult run_train_exchange(SenderState& st, int ctrl_fd, int udp_fd,
                                  const proto::SocketAddress& receiver) {
  // Clamped here, not only at the order, so that no state can make the
  // loop read past the payload buffer or flood the path.
  const int32_t train_len = std::min(st.train_len, MAX_TRAIN_LEN);
  const int32_t packets = train_len + 1;
  const size_t size_bytes = static_cast<size_t>(std::clamp(
      st.packet_size, proto::PROBE_HEADER_BYTES, proto::MAX_PROBE_BYTES));
  const uint32_t id = static_cast<uint32_t>(st.train_id);
  const timeval rearm = select_pause_for(st.spacing_ms);
  int32_t attempt = 0;
  // This transmission follows a NEG_ACK: a receiver may ask for it again.
  bool after_neg_ack = false;

  proto::CtrlBytes buf{};
  if (st.stale_notice) {
    // The receiver gave up the train we were retransmitting and wrote new
    // orders without reading its notice, so it takes that notice as the end
    // of this train and answers it. Our own notice, sent now, would be one
    // too many and end its next train before the packets, and every train
    // after that. So the answer to the stale notice comes first: a NEG_ACK
    // asks for this train, and is no loss of it.
    st.stale_notice = false;
    const uint32_t answer = proto::recv_ctrl_msg(ctrl_fd, buf, false);
    const uint8_t code = proto::ctrl_code(answer);
    if (code == proto::ACK) return {ExchangeEnd::ACKED, 0};
    if (code != proto::NEG_ACK) {
      say(st, LineKind::DEBUG, "DEBUG:: Enter here with code %x\n",
          static_cast<unsigned>(code));
      return {ExchangeEnd::OTHER, answer};
    }
    after_neg_ack = true;
  }
  for (;;) {
    ++st.train_seq;
    proto::put_be32(st.payload, proto::TRAIN_SEQ_OFFSET, st.train_seq);
    proto::put_be32(st.payload, proto::TRAIN_ID_OFFSET, id);
    if (train_len >= 0) send_probes(st, udp_fd, receiver, packets, size_bytes);
    ++attempt;
    say(st, LineKind::VERBOSE, "\tTrain-%d:", attempt);

    pause_after_train(st, rearm);
    proto::send_ctrl_msg(ctrl_fd, proto::make_ctrl_word(proto::TRAIN_SENT, 0));

    uint32_t answer = proto::recv_ctrl_msg(ctrl_fd, buf, false);
    // A request to repeat this very train that was written before our
    // retransmission reached the receiver: the transmission just announced
    // serves it, so its answer is still to come. Starting yet another
    // transmission would leave one TRAIN_SENT too many on the connection,
    // which would end every later train of the run before its packets.
    while (after_neg_ack && proto::ctrl_code(answer) == proto::SEND_TRAIN &&
           proto::ctrl_value(answer) == st.train_id) {
      answer = proto::recv_ctrl_msg(ctrl_fd, buf, false);
    }
    const uint8_t code = proto::ctrl_code(answer);
    if (code == proto::NEG_ACK) {
      say(st, LineKind::VERBOSE, "  => Retransmit\n");
      if (st.loss_count > MAX_LOSS_COUNT) return {ExchangeEnd::LOSS_LIMIT, 0};
      ++st.loss_count;
      after_neg_ack = true;
      continue;
    }
    st.loss_count = 0;
    if (code == proto::ACK) {
      say(st, LineKind::VERBOSE, "  => ACKed\n");
      return {ExchangeEnd::ACKED, 0};
    }
    say(st, LineKind::DEBUG, "DEBUG:: Enter here with code %x\n",
        static_cast<unsigned>(code));
    st.stale_notice = after_neg_ack;
    return {ExchangeEnd::OTHER, answer};
  }
}

}  // namespace snd
