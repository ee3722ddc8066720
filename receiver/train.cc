#include "receiver/train.h"

#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/ctrl_io.h"
#include "receiver/interrupt.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/sender_model.h"
#include "receiver/session.h"
#include "receiver/state.h"

namespace rcv {

// Datagrams are read with this limit; only the header is looked at.
constexpr size_t RECEIVE_LIMIT_BYTES = 1500;
// After the end of a train is announced, datagrams already queued are still
// read, but no more than a train's worth and this many, so that a flood of
// foreign datagrams cannot keep the loop going.
constexpr int32_t DRAIN_EXTRA_DATAGRAMS = 64;

// How the watcher left. Written by the watcher before it signals the main
// thread, read by the main thread in its receive loop and after the join.
enum WatcherOutcome : int {
  WATCHING = 0,
  TRAIN_SENT_SEEN = 1,
  CONTROL_LOST = 2,
  SENDER_ENDED = 3,
};

static std::atomic<int> watcher_outcome{WATCHING};

// Trains answered with NEG_ACK one after the other, over all calls. The
// sender's own loss limit cannot end such a run: the next SEND_TRAIN
// reaches it as the answer to its retransmission, which resets its count.
static int32_t consecutive_losses = 0;

void accept_datagram(Reception& reception, const proto::ProbeHeader& header,
                     uint32_t current_id) {
  if (header.train_id != current_id) {
    reception.result = TRAIN_FOREIGN;
  } else if (header.packet_index == 0) {
    reception.result = TRAIN_GOOD;
    reception.expected = 1;
    reception.ref_seq = header.train_seq;
  } else if (header.packet_index ==
             static_cast<uint32_t>(reception.expected)) {
    ++reception.expected;
  } else if (header.train_seq != reception.ref_seq) {
    reception.result = TRAIN_BAD;
  }
}

void enable_receive_timestamps(int fd) {
  const int on = 1;
  // Without them the arrival times fall back to the time of day after each
  // receive returns, which is still a working (if coarser) measurement.
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
}

static void on_alarm(int) {}

// The errno of the watcher's failed read (0 at end of stream), for the
// main thread's report after the join.
static std::atomic<int> watcher_error{0};

// What the watcher is given: whom to signal, and how many notices to let
// pass first because they end transmissions made before this train's.
struct WatcherArg {
  pthread_t main_thread;
  int32_t stale_notices;
};

// The watcher: sock_tcp is read here, and only here, from the start of a
// train request until the join. It ends the receive loop of the main thread
// with SIGALRM, directed at that thread, on every way out but the one that
// ends the process.
static void* train_watcher(void* raw) {
  const WatcherArg* arg = static_cast<const WatcherArg*>(raw);
  int32_t stale = arg->stale_notices;
  int outcome = CONTROL_LOST;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock_tcp, &readable);
    if (select(sock_tcp + 1, &readable, nullptr, nullptr, nullptr) <= 0 ||
        !FD_ISSET(sock_tcp, &readable)) {
      break;
    }
    proto::CtrlBytes message{};
    const ssize_t n = read(sock_tcp, message.data(), message.size());
    if (n != static_cast<ssize_t>(message.size())) {
      // A sender that closed or reset the connection is reported once, in
      // words, by the main thread; only a cut message is reported here.
      watcher_error.store(n < 0 ? errno : 0);
      if (n > 0) {
        fputs("recv control message failed:\n", stderr);
        watcher_error.store(EPROTO);
      }
      break;
    }
    if (proto::decode_ctrl(message) !=
        proto::make_ctrl_word(proto::TRAIN_SENT, 0)) {
      if (normal_output) {
        fputs("\n\nSender sent terminate signal. Exiting...\n", screen);
        fflush(screen);
      }
      // The main thread ends the run once it has left its receive: closing
      // the sockets under it from here would race with that receive.
      outcome = SENDER_ENDED;
      break;
    }
    model_notice_read(sender_model);
    if (stale-- > 0) continue;
    outcome = TRAIN_SENT_SEEN;
    break;
  }
  watcher_outcome.store(outcome);
  pthread_kill(arg->main_thread, SIGALRM);
  return nullptr;
}

// Installs the empty SIGALRM handler and blocks SIGALRM in the calling
// thread, so that a notice arriving between two receives stays pending until
// the next wait takes it; restores both on every way out.
struct AlarmGuard {
  sigset_t old_mask{};
  sigset_t wait_mask{};
  AlarmGuard() {
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait must return EINTR
    sigaction(SIGALRM, &action, nullptr);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    // Interrupts too: the watcher inherits this mask and must never take
    // one, and the main thread takes them only in its wait, like SIGALRM.
    add_interrupt_signals(block);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    wait_mask = old_mask;
    sigdelset(&wait_mask, SIGALRM);
  }
  ~AlarmGuard() {
    // A notice that came while the loop was draining is still pending;
    // take it before SIGALRM gets its default action back.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGALRM)) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, SIGALRM);
      int taken = 0;
      sigwait(&only, &taken);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
};

proto::Timestamp choose_arrival_time(const timespec* kernel,
                                     const proto::Timestamp& request,
                                     const proto::Timestamp& returned) {
  if (kernel == nullptr) return returned;
  const proto::Timestamp stamp{kernel->tv_sec, kernel->tv_nsec / 1000};
  if (proto::time_diff_usec(request, stamp) < 0.0 ||
      proto::time_diff_usec(stamp, returned) < 0.0) {
    return returned;
  }
  return stamp;
}

// The kernel receive timestamp a datagram came with, or null.
static const timespec* kernel_stamp(const msghdr& message, timespec& stamp) {
  for (const cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&message),
                       const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
      return &stamp;
    }
  }
  return nullptr;
}

// Receives datagrams until the watcher announces the end of the train.
// Fills times.at by the acceptance rules; returns the reception state.
static Reception receive_loop(int32_t n, uint32_t current_id,
                              const proto::Timestamp& request,
                              const sigset_t& wait_mask, TrainTimes& times) {
  Reception reception;
  std::array<uint8_t, RECEIVE_LIMIT_BYTES> datagram{};
  alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(timespec)) + 64>
      control{};
  // The arrival of a datagram that has no slot (the train is already
  // complete) goes here and is forgotten.
  proto::Timestamp no_slot{};
  const int32_t slots = n + 1;
  int32_t drain_left = slots + DRAIN_EXTRA_DATAGRAMS;
  pollfd wait_for{sock_udp, POLLIN, 0};
  for (;;) {
    if (watcher_outcome.load(std::memory_order_relaxed) != WATCHING &&
        drain_left-- <= 0) {
      break;
    }
    iovec iov{datagram.data(), datagram.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = recvmsg(sock_udp, &message, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (watcher_outcome.load() != WATCHING) break;
        // SIGALRM is let through only while waiting here, so a notice sent
        // at any other moment is taken by this wait at once.
        if (ppoll(&wait_for, 1, nullptr, &wait_mask) < 0 && errno != EINTR) {
          perror("RECVFROM:");
          terminate_session(-1);
        }
        continue;
      }
      if (errno == EINTR) continue;
      perror("RECVFROM:");
      terminate_session(-1);
    }
    const proto::Timestamp returned = proto::time_of_day();
    proto::Timestamp& slot =
        (reception.expected >= 0 && reception.expected < slots)
            ? times.at[static_cast<size_t>(reception.expected)]
            : no_slot;
    timespec stamp{};
    slot = choose_arrival_time(kernel_stamp(message, stamp), request, returned);
    proto::ProbeHeader header;
    // A datagram too short for the header is nobody's probe: ignored.
    if (!proto::read_probe_header(
            std::span<const uint8_t>(datagram.data(),
                                     static_cast<size_t>(got)),
            header)) {
      continue;
    }
    accept_datagram(reception, header, current_id);
  }
  return reception;
}

// Drops end-of-train notices waiting beyond those still owed for earlier
// transmissions: nobody owes them (a sender that announced a train twice),
// and left in place each would end a later train before its packets.
// Anything but a notice is left for the watcher.
static void discard_unowed_notices(int32_t owed) {
  constexpr int32_t MAX_LOOK = 64;
  const uint32_t notice = proto::make_ctrl_word(proto::TRAIN_SENT, 0);
  std::array<uint8_t, proto::CTRL_MSG_BYTES * MAX_LOOK> waiting{};
  const ssize_t got =
      recv(sock_tcp, waiting.data(), waiting.size(), MSG_PEEK | MSG_DONTWAIT);
  int32_t notices = 0;
  while (got >= static_cast<ssize_t>(proto::CTRL_MSG_BYTES) * (notices + 1) &&
         proto::get_be32(waiting, proto::CTRL_MSG_BYTES *
                                      static_cast<size_t>(notices)) == notice) {
    ++notices;
  }
  for (int32_t i = owed; i < notices; ++i) {
    recv(sock_tcp, waiting.data(), proto::CTRL_MSG_BYTES, MSG_DONTWAIT);
  }
}

int recv_train(int32_t n, int32_t& train_id, TrainTimes& times) {
  // Between two trains the connection is between two exchanges: the place
  // to end a run that was asked to stop.
  if (interrupt_requested() != 0) end_interrupted(true);
  // A negative length has no packet to wait for; keep one slot so that the
  // array is never empty.
  const int32_t slots = n >= 0 ? n + 1 : 1;
  AlarmGuard alarm;
  times.at.assign(static_cast<size_t>(slots), proto::Timestamp{});

  discard_unowed_notices(sender_model.notices_owed);
  if (retransmit_pending == 0) ++train_id;
  const uint32_t request = proto::make_ctrl_word(proto::SEND_TRAIN, train_id);
  // Accounted before the watcher starts: it may read the first notice at
  // once. The notice of this train is the last one then owed.
  model_message_sent(sender_model, request);
  watcher_outcome.store(WATCHING);
  WatcherArg watcher_arg{pthread_self(), sender_model.notices_owed - 1};
  pthread_t watcher;
  const int error = pthread_create(&watcher, nullptr, train_watcher,
                                   &watcher_arg);
  if (error != 0) {
    errno = error;
    perror("Vantorel_rcv: In recv_train:");
    fputs("Vantorel_rcv: In recv_train: Error creating thread\n", stderr);
    exit(-1);
  }

  const proto::Timestamp requested_at = proto::time_of_day();
  proto::send_ctrl_bytes(sock_tcp, proto::encode_ctrl(request));

  const Reception reception =
      receive_loop(slots - 1, static_cast<uint32_t>(train_id), requested_at,
                   alarm.wait_mask, times);
  const bool complete = reception.expected == slots;
  pthread_join(watcher, nullptr);

  if (watcher_outcome.load() == CONTROL_LOST) {
    control_connection_lost(watcher_error.load());
  }
  if (watcher_outcome.load() == SENDER_ENDED) {
    record_failure("the sender ended the measurement");
    terminate_session(-1);
  }
  // The sender now waits for this train's answer: end_interrupted gives it
  // one that lets it end cleanly.
  if (interrupt_requested() != 0) end_interrupted(true);
  if (complete) {
    consecutive_losses = 0;
    retransmit_pending = 0;
    proto::send_ctrl_bytes(sock_tcp, proto::CtrlBytes{0, 0, 0, 4, 0, 0, 0, 0});
    model_message_sent(sender_model, proto::make_ctrl_word(proto::ACK, 0));
    progress_train(reception.result);
    return reception.result;
  }
  retransmit_pending = 1;
  proto::send_ctrl_bytes(sock_tcp, proto::CtrlBytes{0, 0, 0, 0x11, 0, 0, 0, 0});
  model_message_sent(sender_model, proto::make_ctrl_word(proto::NEG_ACK, 0));
  if (++consecutive_losses >= MAX_CONSECUTIVE_LOSSES) {
    say(Level::NORMAL,
        "\n\nToo many lost trains in a row (%d). Aborting measurements to "
        "avoid congestion.\n",
        consecutive_losses);
    terminate_session(-1);
  }
  progress_train(TRAIN_BAD);
  return TRAIN_BAD;
}

}  // namespace rcv
