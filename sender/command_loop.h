// The sender's command loop: reads the receiver's orders one at a time and
// acts on each until the run ends.
#ifndef VANTOREL_SENDER_COMMAND_LOOP_H_
#define VANTOREL_SENDER_COMMAND_LOOP_H_

#include <netinet/in.h>

#include <cstdint>

#include "common/address.h"
#include "sender/state.h"

namespace snd {

// How a run ended.
enum class RunEnd {
  RECEIVER_TERMINATE,  // the receiver sent TERMINATE
  LOSS_LIMIT,          // a train drew too many NEG_ACKs; TERMINATE was sent
  UNKNOWN_CODE,        // an unassigned code or an echo
  CUT_OFF,             // the sender ended it (--max-run, allowance);
                       // TERMINATE was sent
  RECEIVER_LOST        // the receiver closed or reset the connection, or
                       // fell silent, mid-run (a failed write ends an
                       // iterative sender's run so; any other exits)
};

// Reads orders from ctrl_fd and obeys them, sending trains on udp_fd to
// receiver, until the run ends. Always closes ctrl_fd before it returns.
// A failed control write exits 255 unless st is iterative.
RunEnd run_command_loop(SenderState& st, int ctrl_fd, int udp_fd,
                        const proto::SocketAddress& receiver);

}  // namespace snd

#endif  // VANTOREL_SENDER_COMMAND_LOOP_H_
