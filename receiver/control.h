// The receiver's end of the control connection: each order it writes to
// the sender and each message it reads back passes here.
#ifndef VANTOREL_RECEIVER_CONTROL_H_
#define VANTOREL_RECEIVER_CONTROL_H_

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

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_CONTROL_H_
