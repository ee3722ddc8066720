// One measurement run: from the wait for a receiver to the end of its
// command loop.
#ifndef VANTOREL_SENDER_RUN_H_
#define VANTOREL_SENDER_RUN_H_

#include <cstdint>

#include "sender/command_loop.h"
#include "sender/state.h"

namespace snd {

// Waits for a receiver on st.sock_tcp, greets it, echoes its ten probes,
// fills the payload, restarts train_seq and the loss count, and runs the
// command loop, sending probes from st.sock_udp to the receiver's address
// with probe_port. Returns how the run ended; the control connection is
// closed then, and the train settings stay as the receiver left them.
// Failed accepts exit 255, and so do failed control writes unless st is
// iterative (the run then ends as RECEIVER_LOST). The run is charged to
// the receiver's address in st.budget and may last st.max_run_sec;
// connections that come meanwhile are held or turned away (the count is
// written at the end).
RunEnd serve_receiver(SenderState& st, uint16_t probe_port);

// Flushes standard output and tells whether every write to it since the
// last check went through; the first failure of the process is reported
// on stderr once.
bool check_screen(const SenderState& st);

// Says on stderr, in words, that the receiver went away before the end of
// its run (after the lines the run's end printed).
void report_receiver_lost();

}  // namespace snd

#endif  // VANTOREL_SENDER_RUN_H_
