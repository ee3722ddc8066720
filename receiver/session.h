// The receiver's side of the control connection: its control message I/O
// and the end of a run.
#ifndef VANTOREL_RECEIVER_SESSION_H_
#define VANTOREL_RECEIVER_SESSION_H_

#include <cstdint>

#include "common/protocol.h"

namespace rcv {

// Writes one control message holding word on sock_tcp; a short write
// prints "send control message failed:\n" and exits with status 255.
void send_ctrl_msg(uint32_t word);

// Builds (value << 8) | code and sends it with send_ctrl_msg.
void send_order(uint8_t code, int32_t value);

// Reads one control message from sock_tcp into buf. Returns its word, or
// proto::CTRL_READ_FAILED after printing "recv control message failed:\n".
uint32_t recv_ctrl_msg(proto::CtrlBytes& buf);

// Ends the run: CONTINUE_ROUND and TERMINATE to the sender, closes the log
// and both sockets, writes the JSON record if one was asked for, exits with
// status (0 after a final estimate, -1 after a failure).
[[noreturn]] void terminate_session(int status);

// CONTINUE_ROUND and TERMINATE, the sender's signal that the run is over.
void send_goodbyes();

// Erases the progress line, closes the log and both sockets (taking what
// the sender still had to say first, so that the close does not reset the
// connection under the goodbyes).
void close_session_files();

// The text that says in words how the control connection was lost, for
// the errno of the failed read (0: the sender closed it).
const char* lost_connection_text(int error);

// The control connection is gone (error as for lost_connection_text): one
// line on stderr and in the log, no goodbyes (nobody would read them), the
// JSON record, status 255.
[[noreturn]] void control_connection_lost(int error);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_SESSION_H_
