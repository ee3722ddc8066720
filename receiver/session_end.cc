#include "receiver/session_end.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/protocol.h"
#include "receiver/control.h"
#include "receiver/file_faults.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/state.h"

namespace rcv {

void send_goodbyes() {
  send_order(proto::CONTINUE_ROUND, 0);
  send_order(proto::TERMINATE, 0);
}

void close_session_files() {
  progress_done();
  if (log_file != nullptr) close_checked(log_file);
  log_file = nullptr;
  if (sock_tcp >= 0) {
    // Closing with unread input would reset the connection, and the sender
    // could lose the two goodbyes just written: take what is waiting first.
    shutdown(sock_tcp, SHUT_WR);
    std::array<uint8_t, 4096> unread{};
    for (int i = 0; i < 16; ++i) {
      if (recv(sock_tcp, unread.data(), unread.size(), MSG_DONTWAIT) <= 0) {
        break;
      }
    }
    close(sock_tcp);
  }
  if (sock_udp >= 0) close(sock_udp);
}

void terminate_session(int status) {
  send_goodbyes();
  close_session_files();
  // The sender has had its goodbyes; a lost log or ULM record now makes
  // the run a failure, however it ended.
  if (output_file_failed()) {
    record_failure(
        "the log, the ULM record or the standard output could not be "
        "written");
    status = -1;
  }
  if (!write_run_record(status & 0xFF)) status = -1;
  fflush(stdout);
  exit(status);
}

const char* lost_connection_text(int error) {
  switch (error) {
    case 0:
    case ECONNRESET:
    case EPIPE:
      return "the sender closed the control connection";
    case ETIMEDOUT:
      return "the control connection to the sender timed out";
    default:
      return "the control connection to the sender failed";
  }
}

void control_connection_lost(int error) {
  const char* text = lost_connection_text(error);
  progress_done();
  close_open_lines();
  // In words, once: on stderr for the user, in the log for the record.
  if (error == 0 || error == ECONNRESET || error == EPIPE ||
      error == ETIMEDOUT) {
    fprintf(stderr, "vantorel_rcv: %s\n", text);
    say(Level::LOG_ONLY, "\n\nControl connection lost: %s. Exiting...\n", text);
  } else {
    fprintf(stderr, "vantorel_rcv: %s: %s\n", text, strerror(error));
    say(Level::LOG_ONLY, "\n\nControl connection lost: %s: %s. Exiting...\n",
        text, strerror(error));
  }
  record_failure(text);
  close_session_files();
  write_run_record(255);  // a failure of its own is reported; 255 either way
  fflush(stdout);
  exit(-1);
}

}  // namespace rcv
