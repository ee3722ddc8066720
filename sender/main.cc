// vantorel_snd: the passive end of a capacity measurement. It waits for a
// receiver, echoes its round-trip probes and sends the trains it orders.
#include <netinet/in.h>
#include <unistd.h>

#include "sender/command_loop.h"
#include "sender/setup.h"
#include "sender/state.h"

int main(int argc, char** argv) {
  // Static: it holds the 16 KiB payload and lives as long as the process.
  static snd::SenderState st;
  snd::parse_command_line(argc, argv, st);
  // The log comes first so that a bad name is reported before any socket.
  snd::open_log(st);
  snd::open_sockets(st);
  st.timer_mode = snd::calibrate_timer();

  for (;;) {
    sockaddr_in peer{};
    const int ctrl_fd = snd::accept_receiver(st, peer);
    const sockaddr_in receiver = snd::greet_receiver(st, peer);
    snd::echo_probes(ctrl_fd);
    snd::fill_payload(st.payload);
    st.train_seq = 0;
    st.loss_count = 0;
    snd::say(st, snd::LineKind::NORMAL,
             "Measurements are in progress. Please wait..\n");
    snd::flush_screen(st);
    snd::run_command_loop(st, ctrl_fd, st.sock_udp, receiver);
    if (!st.iterative) return 0;
  }
}
