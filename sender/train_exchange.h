// One train exchange: the back-to-back probes, the pause, TRAIN_SENT and the
// receiver's answer, with retransmission after NEG_ACK up to a loss limit.
#ifndef VANTOREL_SENDER_TRAIN_EXCHANGE_H_
#define VANTOREL_SENDER_TRAIN_EXCHANGE_H_

#include <netinet/in.h>

#include <cstdint>

#include "common/address.h"
#include "sender/state.h"

namespace snd {

// Consecutive NEG_ACKs a train may receive before the sender gives up: the
// one after the 30th retransmission reaches the limit.
constexpr int32_t MAX_LOSS_COUNT = 29;

enum class ExchangeEnd {
  ACKED,      // the receiver answered ACK
  OTHER,      // another answer, to be handled as the next order
  LOSS_LIMIT,  // too many NEG_ACKs; the caller ends the run
  LOST         // TRAIN_SENT could not be written; the run is over
};

struct ExchangeResult {
  ExchangeEnd end = ExchangeEnd::ACKED;
  uint32_t answer = 0;  // the answer's word when end is OTHER
};

// Sends st.train_len + 1 probes of st.packet_size bytes with st.train_id on
// udp_fd to receiver, pauses by st's timer mode, writes TRAIN_SENT on
// ctrl_fd and reads the answer, repeating after each NEG_ACK below the
// limit. Sizes outside 20..16384 and lengths above MAX_TRAIN_LEN are
// clamped; transmissions wait for st.budget, and the pause ends early when
// the receiver leaves. A transmission past st.run_deadline_usec, or beyond
// the client's allowance, is not made: st.cut_off says why and the result
// is an OTHER answer of 0xFFFFFFFF, with nothing written. A failed control write exits 255 unless st is
// iterative (then the result is LOST); a failed read, or a receiver silent
// for st.idle_limit_ms, is an OTHER answer of 0xFFFFFFFF.
ExchangeResult run_train_exchange(SenderState& st, int ctrl_fd, int udp_fd,
                                  const proto::SocketAddress& receiver);

}  // namespace snd

#endif  // VANTOREL_SENDER_TRAIN_EXCHANGE_H_
