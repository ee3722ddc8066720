// The sender's dealings with one receiver that the receiver cannot stretch
// without end: reads of its messages with an idle limit, writes whose
// failure ends its run (and, when not iterative, the program), and waits
// that its departure cuts short. A receiver that falls silent or goes away
// ends its own run; in iterative mode the next receiver is served.
#ifndef VANTOREL_SENDER_RECEIVER_IO_H_
#define VANTOREL_SENDER_RECEIVER_IO_H_

#include <ctime>

#include <cstdint>

#include "common/protocol.h"
#include "sender/state.h"

namespace snd {

// Reads one control message from ctrl_fd as recv_ctrl_msg does, but waits
// for it no longer than st.idle_limit_ms, nor past st.run_deadline_usec,
// tending the waiting room meanwhile. A receiver that stays silent that
// long is reported on stderr and its connection is shut down; the result
// is then proto::CTRL_READ_FAILED, so the caller takes the path of a lost
// connection. At the run's deadline the result is the same but st.cut_off
// is RUN_TIME and the connection is left whole, for the caller to say so.
uint32_t recv_from_receiver(SenderState& st, int ctrl_fd,
                            proto::CtrlBytes& buf);

// Writes one control message. On a write that is not whole (a reset, a
// receiver gone) prints "send control message failed:\n" on stderr; then
// a sender that is not iterative exits with status 255, and an iterative
// one returns false: the receiver's run is over, the program is not.
bool send_to_receiver(const SenderState& st, int ctrl_fd, uint32_t word);

// Waits for the time given, or until the receiver closes or resets the
// control connection, whichever comes first. Messages it sends meanwhile
// are left unread. Returns true when the receiver went away.
bool wait_unless_departed(int ctrl_fd, const timespec& pause);

// Waits pause_usec, tending the waiting room meanwhile.
void pause_tending_room(SenderState& st, int64_t pause_usec);

// The same, tending the waiting room during the pause.
bool wait_unless_departed(SenderState& st, int ctrl_fd,
                          const timespec& pause);

}  // namespace snd

#endif  // VANTOREL_SENDER_RECEIVER_IO_H_
