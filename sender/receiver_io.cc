#include "sender/receiver_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/ctrl_io.h"

namespace snd {

// Waits until ctrl_fd has something to read (a message, end of stream or
// an error) or the idle limit passes. Returns false on the latter.
static bool receiver_speaks(const SenderState& st, int ctrl_fd) {
  pollfd ready{ctrl_fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&ready, 1, st.idle_limit_ms);
    if (n > 0) return true;
    // An error of poll itself is left to the read, which then reports it.
    if (n < 0 && errno != EINTR) return true;
    if (n == 0) return false;
  }
}

uint32_t recv_from_receiver(const SenderState& st, int ctrl_fd,
                            proto::CtrlBytes& buf) {
  if (!receiver_speaks(st, ctrl_fd)) {
    fprintf(stderr,
            "vantorel_snd: the receiver sent nothing for %d s; ending its "
            "run\n",
            st.idle_limit_ms / 1000);
    // Every later read and write on the connection fails at once, so the
    // run ends by the paths of a lost connection.
    shutdown(ctrl_fd, SHUT_RDWR);
    return proto::CTRL_READ_FAILED;
  }
  return proto::recv_ctrl_msg(ctrl_fd, buf, false);
}

bool send_to_receiver(const SenderState& st, int ctrl_fd, uint32_t word) {
  const proto::CtrlBytes bytes = proto::encode_ctrl(word);
  ssize_t n = send(ctrl_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Descriptors that are not sockets (pipes in tests) take a plain write.
  if (n < 0 && errno == ENOTSOCK) n = write(ctrl_fd, bytes.data(), bytes.size());
  if (n == static_cast<ssize_t>(bytes.size())) return true;
  fputs("send control message failed:\n", stderr);
  if (!st.iterative) exit(-1);
  return false;
}

bool wait_unless_departed(int ctrl_fd, const timespec& pause) {
  // POLLRDHUP and not POLLIN: an order sent during the pause must not end
  // it, a close (POLLRDHUP) or a reset (POLLHUP, POLLERR) must.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += pause.tv_sec;
  deadline.tv_nsec += pause.tv_nsec;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pollfd gone{ctrl_fd, POLLRDHUP, 0};
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec,
                  deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) return false;
    const int n = ppoll(&gone, 1, &left, nullptr);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) {
      // Without a working poll the pause is still owed: sleep it out.
      nanosleep(&left, nullptr);
      return false;
    }
  }
}

}  // namespace snd
