#include "sender/run.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/payload.h"
#include "sender/greeting.h"
#include "sender/output.h"
#include "sender/probe_budget.h"
#include "sender/sockets.h"

namespace snd {

void report_receiver_lost() {
  fputs(
      "vantorel_snd: the receiver closed the control connection before the "
      "end of its run\n",
      stderr);
}

// The address the receiver connected to (an IPv4-mapped one as plain
// IPv4), or an empty one when it cannot be told.
static proto::SocketAddress local_address_of(int ctrl_fd) {
  proto::SocketAddress local;
  local.length = sizeof local.storage;
  if (getsockname(ctrl_fd, reinterpret_cast<sockaddr*>(&local.storage),
                  &local.length) != 0) {
    return proto::SocketAddress{};
  }
  return proto::unmap_ipv4(local);
}

// Why a receiver's run ended, in the operator's words.
static const char* end_reason(RunEnd end) {
  switch (end) {
    case RunEnd::RECEIVER_TERMINATE:
      return "the receiver ended it";
    case RunEnd::LOSS_LIMIT:
      return "31 transmissions of one train were lost in a row; the sender "
             "stopped it";
    case RunEnd::UNKNOWN_CODE:
      return "the receiver sent a control message the sender does not know";
    case RunEnd::CUT_OFF:
      return "the sender cut it off (its --max-run limit or the address's "
             "probe allowance)";
    case RunEnd::RECEIVER_LOST:
      return "the receiver went away before the end of its run";
  }
  return "unknown";
}

RunEnd serve_receiver(SenderState& st, uint16_t probe_port) {
  proto::SocketAddress peer;
  st.turned_away = 0;
  const int ctrl_fd = accept_receiver(st, peer);
  const int64_t accepted = budget_clock_usec();
  st.cut_off = CutOff::NONE;
  st.run_deadline_usec =
      accepted + static_cast<int64_t>(st.max_run_sec) * 1000000;
  start_client(st.budget, peer, accepted);
  st.budget.throttled = false;
  const proto::SocketAddress receiver = greet_receiver(st, peer, probe_port);
  if (!echo_probes(st, ctrl_fd)) {
    close(ctrl_fd);
    return RunEnd::RECEIVER_LOST;
  }
  // Filled anew for every run, after the echoes, so the round trips are
  // not delayed by it.
  proto::fill_payload(st.payload);
  st.train_seq = 0;
  st.loss_count = 0;
  st.stale_notice = false;
  st.probe_source = local_address_of(ctrl_fd);
  say(st, LineKind::NORMAL, "Measurements are in progress. Please wait..\n");
  flush_screen(st);
  const RunEnd end =
      run_command_loop(st, ctrl_fd, probe_socket_for(st, receiver), receiver);
  if (st.turned_away > 0) {
    say(st, LineKind::NORMAL,
        "Turned away %d connections while this receiver was served\n",
        st.turned_away);
  }
  // A lost receiver has its own line on stderr, whoever watches.
  if (end != RunEnd::RECEIVER_LOST) {
    std::array<char, NI_MAXHOST> who{};
    proto::address_text(receiver, who);
    notice("run of receiver %s over: %s", who.data(), end_reason(end));
  }
  return end;
}

bool check_screen(const SenderState& st) {
  static bool reported = false;
  const bool ok = fflush(st.screen) == 0 && ferror(st.screen) == 0;
  if (!ok && !reported) {
    reported = true;
    fprintf(stderr,
            "vantorel_snd: cannot write standard output: %s; the log and "
            "stderr carry on\n",
            strerror(errno));
  }
  // Its error flag is cleared, so a reader that comes back is written to.
  clearerr(st.screen);
  return ok;
}

}  // namespace snd
