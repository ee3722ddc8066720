#include "sender/receiver_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <array>

#include "common/ctrl_io.h"
#include "sender/probe_budget.h"
#include "sender/waiting_room.h"

namespace snd {

// Milliseconds from now until deadline_usec on the budget clock, at least
// 0; -1 (no bound) for a deadline of 0.
static int64_t ms_until(int64_t deadline_usec) {
  if (deadline_usec == 0) return -1;
  const int64_t left = deadline_usec - budget_clock_usec();
  return left <= 0 ? 0 : (left + 999) / 1000;
}

// The smaller of two bounds in milliseconds, -1 meaning none.
static int64_t sooner(int64_t a, int64_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// Polls watched (events as given) together with the waiting room for at
// most timeout_ms (-1: no bound), tending the room whenever it stirs.
// Returns poll's count for watched alone: > 0 when it is ready, 0 when the
// time ran out, < 0 on a failure of poll itself.
static int poll_tending_room(SenderState& st, pollfd watched,
                             int64_t timeout_ms) {
  const int64_t start = budget_clock_usec();
  for (;;) {
    std::array<pollfd, 2 + MAX_HELD_CONNECTIONS> fds{};
    fds[0] = watched;
    const int extra = waiting_room_fds(st, &fds[1]);
    int64_t left = -1;
    if (timeout_ms >= 0) {
      left = timeout_ms - (budget_clock_usec() - start) / 1000;
      if (left < 0) left = 0;
    }
    const int64_t wait = sooner(left, waiting_room_timeout_ms(st));
    const int n = poll(fds.data(), static_cast<nfds_t>(1 + extra),
                       static_cast<int>(wait));
    if (n < 0) {
      if (errno == EINTR) continue;
      return n;
    }
    if (fds[0].revents != 0) return 1;
    tend_waiting_room(st);
    if (left == 0) return 0;
  }
}

// Waits until ctrl_fd has something to read (a message, end of stream or
// an error), the idle limit passes, or the run's time is over. Returns
// false on the latter two.
static bool receiver_speaks(SenderState& st, int ctrl_fd, bool& run_over) {
  const int64_t to_deadline = ms_until(st.run_deadline_usec);
  run_over = false;
  const int64_t limit = sooner(st.idle_limit_ms, to_deadline);
  const int n = poll_tending_room(st, pollfd{ctrl_fd, POLLIN, 0}, limit);
  // An error of poll itself is left to the read, which then reports it.
  if (n != 0) return true;
  run_over = to_deadline >= 0 && ms_until(st.run_deadline_usec) == 0;
  return false;
}

void pause_tending_room(SenderState& st, int64_t pause_usec) {
  // A descriptor of -1 is never ready: only the room and the time count.
  poll_tending_room(st, pollfd{-1, 0, 0}, (pause_usec + 999) / 1000);
}

uint32_t recv_from_receiver(SenderState& st, int ctrl_fd,
                            proto::CtrlBytes& buf) {
  // Checked first: a client that keeps writing must not outlast its run.
  if (st.run_deadline_usec != 0 && ms_until(st.run_deadline_usec) == 0) {
    st.cut_off = CutOff::RUN_TIME;
    return proto::CTRL_READ_FAILED;
  }
  bool run_over = false;
  if (!receiver_speaks(st, ctrl_fd, run_over)) {
    if (run_over) {
      // The caller ends the run itself, with word to the receiver.
      st.cut_off = CutOff::RUN_TIME;
      return proto::CTRL_READ_FAILED;
    }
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

bool wait_unless_departed(SenderState& st, int ctrl_fd,
                          const timespec& pause) {
  const int64_t pause_ms = static_cast<int64_t>(pause.tv_sec) * 1000 +
                           (pause.tv_nsec + 999999) / 1000000;
  // POLLRDHUP and not POLLIN: an order sent during the pause must not end
  // it, a close (POLLRDHUP) or a reset (POLLHUP, POLLERR) must.
  const int n = poll_tending_room(st, pollfd{ctrl_fd, POLLRDHUP, 0}, pause_ms);
  if (n >= 0) return n > 0;
  // Without a working poll the pause is still owed.
  return wait_unless_departed(ctrl_fd, pause);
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
