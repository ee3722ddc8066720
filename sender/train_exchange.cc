#include "sender/train_exchange.h"

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "sender/output.h"
#include "sender/probe_budget.h"
#include "sender/receiver_io.h"
#include "sender/timer.h"

namespace snd {

// Room for the source address of either family.
constexpr size_t SOURCE_CONTROL_BYTES =
    CMSG_SPACE(sizeof(in6_pktinfo) > sizeof(in_pktinfo) ? sizeof(in6_pktinfo)
                                                        : sizeof(in_pktinfo));

// Fills the control message c with level, type and the bytes of info.
template <typename Info>
static void put_control(cmsghdr* c, int level, int type, const Info& info) {
  c->cmsg_level = level;
  c->cmsg_type = type;
  c->cmsg_len = CMSG_LEN(sizeof info);
  memcpy(CMSG_DATA(c), &info, sizeof info);
}

// Makes the probes leave from source, the local address of the control
// connection: the receiver takes probes only from the address it connects
// to, and the route's own choice of source may be another address of this
// host. An empty source, or one of another family than the probes' socket,
// leaves the choice to the route.
static void set_probe_source(msghdr& message,
                             std::array<uint8_t, SOURCE_CONTROL_BYTES>& control,
                             const proto::SocketAddress& source,
                             int family) {
  if (source.length == 0 || source.storage.ss_family != family) return;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  if (family == AF_INET) {
    in_pktinfo info{};
    info.ipi_spec_dst =
        reinterpret_cast<const sockaddr_in&>(source.storage).sin_addr;
    put_control(c, IPPROTO_IP, IP_PKTINFO, info);
  } else if (family == AF_INET6) {
    in6_pktinfo info{};
    info.ipi6_addr =
        reinterpret_cast<const sockaddr_in6&>(source.storage).sin6_addr;
    put_control(c, IPPROTO_IPV6, IPV6_PKTINFO, info);
  } else {
    message.msg_control = nullptr;
    message.msg_controllen = 0;
    return;
  }
  message.msg_controllen = c->cmsg_len;
}

// Hands packets probes to the socket back to back. Only the index changes
// between two sends, so nothing but the header write and the send itself
// sits between the packets.
static void send_probes(SenderState& st, int udp_fd,
                        const proto::SocketAddress& receiver, int32_t packets,
                        size_t size_bytes) {
  // The message is built once; the loop only rewrites the index.
  sockaddr_storage to = receiver.storage;
  iovec iov{st.payload.data(), size_bytes};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = receiver.length;
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<uint8_t, SOURCE_CONTROL_BYTES> control{};
  set_probe_source(message, control, st.probe_source, to.ss_family);
  for (int32_t k = 0; k < packets; ++k) {
    proto::put_be32(st.payload, proto::PACKET_INDEX_OFFSET,
                    static_cast<uint32_t>(k));
    // A lost packet shows at the receiver as an incomplete train, which it
    // answers with NEG_ACK; there is nothing better to do with the error.
    sendmsg(udp_fd, &message, MSG_NOSIGNAL);
  }
}

// The pause ends early when the receiver goes away: nobody waits for the
// train's notice then, and an iterative sender has others to serve.
static void pause_after_train(SenderState& st, int ctrl_fd,
                              const timeval& rearm) {
  wait_unless_departed(st, ctrl_fd, bounded_pause(st));
  if (st.timer_mode == TimerMode::SELECT) st.pending_pause = rearm;
}

// Whether the sender must end the run before this transmission: the run
// has lasted --max-run, or its client address has spent its allowance.
// Sets st.cut_off then.
static bool must_cut_off(SenderState& st, int32_t packets,
                         int32_t size_bytes) {
  const int64_t now = budget_clock_usec();
  if (st.run_deadline_usec != 0 && now >= st.run_deadline_usec) {
    st.cut_off = CutOff::RUN_TIME;
  } else if (!allowance_holds(st.budget, now, packets, size_bytes)) {
    st.cut_off = CutOff::ALLOWANCE;
  }
  return st.cut_off != CutOff::NONE;
}

// Holds a transmission back until the probe budget allows it; a real
// receiver never waits here.
static void wait_for_budget(SenderState& st, int32_t packets,
                            int32_t size_bytes) {
  const int64_t now = budget_clock_usec();
  const int64_t wait = budget_wait_usec(st.budget, now, packets, size_bytes);
  if (wait > 0) {
    if (!st.budget.throttled) {
      fputs("vantorel_snd: the receiver asks for more probe traffic than "
            "any measurement needs; its trains are held back\n",
            stderr);
      st.budget.throttled = true;
    }
    // Not cut short by a departure: a receiver could otherwise write its
    // orders, shut its side and have every wait skipped. The wait is at
    // most a second at the default rate, as no transmission exceeds one
    // second of budget (--max-rate can make it longer).
    pause_tending_room(st, wait);
  }
  spend_budget(st.budget, budget_clock_usec(), packets, size_bytes);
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
    const uint32_t answer = recv_from_receiver(st, ctrl_fd, buf);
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
    if (train_len >= 0 &&
        must_cut_off(st, packets, static_cast<int32_t>(size_bytes))) {
      return {ExchangeEnd::OTHER, proto::CTRL_READ_FAILED};
    }
    ++st.train_seq;
    proto::put_be32(st.payload, proto::TRAIN_SEQ_OFFSET, st.train_seq);
    proto::put_be32(st.payload, proto::TRAIN_ID_OFFSET, id);
    if (train_len >= 0) {
      wait_for_budget(st, packets, static_cast<int32_t>(size_bytes));
      send_probes(st, udp_fd, receiver, packets, size_bytes);
    }
    ++attempt;
    say(st, LineKind::VERBOSE, "\tTrain-%d:", attempt);

    pause_after_train(st, ctrl_fd, rearm);
    if (!send_to_receiver(st, ctrl_fd,
                          proto::make_ctrl_word(proto::TRAIN_SENT, 0))) {
      return {ExchangeEnd::LOST, 0};
    }

    uint32_t answer = recv_from_receiver(st, ctrl_fd, buf);
    // A request to repeat this very train that was written before our
    // retransmission reached the receiver: the transmission just announced
    // serves it, so its answer is still to come. Starting yet another
    // transmission would leave one TRAIN_SENT too many on the connection,
    // which would end every later train of the run before its packets.
    while (after_neg_ack && proto::ctrl_code(answer) == proto::SEND_TRAIN &&
           proto::ctrl_value(answer) == st.train_id) {
      answer = recv_from_receiver(st, ctrl_fd, buf);
    }
    if (st.cut_off != CutOff::NONE) {
      // The run's time ran out while the answer was awaited: the caller
      // ends the run, and the attempt line gets its end here.
      say(st, LineKind::VERBOSE, "  => Cut off\n");
      return {ExchangeEnd::OTHER, proto::CTRL_READ_FAILED};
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
