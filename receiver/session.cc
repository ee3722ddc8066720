#include "receiver/session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/ctrl_io.h"
#include "receiver/state.h"

namespace rcv {

void send_ctrl_msg(uint32_t word) { proto::send_ctrl_msg(sock_tcp, word); }

void send_order(uint8_t code, int32_t value) {
  send_ctrl_msg(proto::make_ctrl_word(code, value));
}

uint32_t recv_ctrl_msg(proto::CtrlBytes& buf) {
  return proto::recv_ctrl_msg(sock_tcp, buf, true);
}

void terminate_session(int status) {
  send_order(proto::CONTINUE_ROUND, 0);
  send_order(proto::TERMINATE, 0);
  if (log_file != nullptr) fclose(log_file);
  log_file = nullptr;
  close(sock_tcp);
  close(sock_udp);
  fflush(stdout);
  exit(status);
}

}  // namespace rcv
