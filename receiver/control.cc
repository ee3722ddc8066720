/*
 * Passes control words over sock_tcp; an outgoing word reaches the probe filter before the socket
 * and the run record after it.
 */
#include "receiver/control.h"

#include <cstdint>

#include "common/ctrl_io.h"
#include "receiver/probe_filter.h"
#include "receiver/run_record.h"
#include "receiver/state.h"

namespace rcv {

void send_ctrl_msg(uint32_t word) {
  // Told first, so the filter knows the order before probes it causes can arrive.
  note_order(probe_filter, word);
  proto::send_ctrl_msg(sock_tcp, word);
  record_order(word);
}

void send_order(uint8_t code, int32_t value) {
  send_ctrl_msg(proto::make_ctrl_word(code, value));
}

uint32_t recv_ctrl_msg(proto::CtrlBytes& buf) {
  return proto::recv_ctrl_msg(sock_tcp, buf, true);
}

}  // namespace rcv
