#include "sender/run.h"

#include <netinet/in.h>

#include "sender/setup.h"

namespace snd {

RunEnd serve_receiver(SenderState& st, uint16_t probe_port) {
  sockaddr_in peer{};
  const int ctrl_fd = accept_receiver(st, peer);
  const sockaddr_in receiver = greet_receiver(st, peer, probe_port);
  echo_probes(ctrl_fd);
  // Filled anew for every run, after the echoes, so the round trips are
  // not delayed by it.
  fill_payload(st.payload);
  st.train_seq = 0;
  st.loss_count = 0;
  say(st, LineKind::NORMAL, "Measurements are in progress. Please wait..\n");
  flush_screen(st);
  return run_command_loop(st, ctrl_fd, st.sock_udp, receiver);
}

}  // namespace snd
