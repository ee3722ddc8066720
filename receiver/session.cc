#include "receiver/session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/ctrl_io.h"
#include "receiver/sender_model.h"
#include "receiver/state.h"

namespace rcv {

void send_ctrl_msg(uint32_t word) {
  proto::send_ctrl_msg(sock_tcp, word);
  model_message_sent(sender_model, word);
}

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
  // Closing with unread input would reset the connection, and the sender
  // could lose the two goodbyes just written: take what is waiting first.
  shutdown(sock_tcp, SHUT_WR);
  std::array<uint8_t, 4096> unread{};
  for (int i = 0; i < 16; ++i) {
    if (recv(sock_tcp, unread.data(), unread.size(), MSG_DONTWAIT) <= 0) break;
  }
  close(sock_tcp);
  close(sock_udp);
  fflush(stdout);
  exit(status);
}

}  // namespace rcv
