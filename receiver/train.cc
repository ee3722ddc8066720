#include "receiver/train.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/ctrl_io.h"
#include "receiver/control.h"
#include "receiver/interrupt.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/probe_filter.h"
#include "receiver/session_end.h"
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
  SENDER_SILENT = 4,
};

static std::atomic<int> watcher_outcome{WATCHING};
// When the watcher read the notice: written by the watcher before it
// signals, read by the main thread after the join.
static proto::Timestamp notice_time{};

// Set while a transmission has been received and not yet answered.
static bool awaiting_answer = false;

bool sender_awaits_answer() { return awaiting_answer; }

// The answers to a notice, as the sender reads them.
constexpr uint32_t ACK_WORD = proto::make_ctrl_word(proto::ACK, 0);
constexpr uint32_t NEG_ACK_WORD = proto::make_ctrl_word(proto::NEG_ACK, 0);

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

bool starts_reception(const Reception& reception,
                      const proto::ProbeHeader& header, uint32_t current_id) {
  return !reception.started && header.train_id == current_id &&
         header.packet_index == 0;
}

// Whether a datagram of the current id, from the sender's probe port, is
// more than the one transmission the sender makes of the train.
static bool disturbs(const Reception& reception,
                     const proto::ProbeHeader& header, int32_t n) {
  if (!reception.started) return false;
  if (reception.expected > n) return true;  // after the train was complete
  if (header.train_seq != reception.ref_seq) return true;
  if (header.packet_index == 0) return true;
  if (header.packet_index > static_cast<uint32_t>(n)) return true;
  if (header.packet_index < static_cast<uint32_t>(reception.expected)) {
    return true;
  }
  return reception.counted + 1 > n + 1;
}

void take_datagram(Reception& reception, const proto::ProbeHeader& header,
                   uint32_t current_id, int32_t n, bool from_probe_port) {
  if (header.train_id != current_id) {
    // Another train's datagram says nothing more about a disturbed one.
    if (!reception.disturbed) accept_datagram(reception, header, current_id);
    return;
  }
  const bool disturbing = !from_probe_port || disturbs(reception, header, n);
  const bool starts = starts_reception(reception, header, current_id);
  if (starts) reception.started = true;
  if (reception.started) ++reception.counted;
  if (!disturbing && !reception.disturbed) {
    accept_datagram(reception, header, current_id);
    return;
  }
  reception.disturbed = true;
  reception.result = TRAIN_BAD;
  // The sender's own packets still tell whether its train arrived whole,
  // so that it is answered ACK and not sent again for a forger to copy;
  // nothing else moves the count, and no packet 0 restarts it.
  if (from_probe_port && !starts && header.train_seq == reception.ref_seq &&
      header.packet_index == static_cast<uint32_t>(reception.expected) &&
      reception.expected <= n) {
    ++reception.expected;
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

[[noreturn]] static void say_silent_sender(int32_t wait_ms) {
  record_failure("the sender stayed silent");
  say(Level::NORMAL,
      "\n\nNo end-of-train notice from the sender for %d s. Exiting...\n",
      wait_ms / 1000);
  terminate_session(-1);
}

// What the watcher is given: whom to signal, and how long to wait for the
// notice.
struct WatcherArg {
  pthread_t main_thread;
  int wait_ms;
};

// The watcher: sock_tcp is read here, and only here, from the start of a
// train request until the join. It ends the receive loop of the main thread
// with SIGALRM, directed at that thread, on every way out. One notice ends
// one call: the receiver never has two transmissions outstanding.
static void* train_watcher(void* raw) {
  const WatcherArg* arg = static_cast<const WatcherArg*>(raw);
  int outcome = CONTROL_LOST;
  pollfd control{sock_tcp, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&control, 1, arg->wait_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    outcome = SENDER_SILENT;
  } else if (ready > 0) {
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
    } else if (proto::decode_ctrl(message) !=
               proto::make_ctrl_word(proto::TRAIN_SENT, 0)) {
      if (normal_output) {
        fputs("\n\nSender sent terminate signal. Exiting...\n", screen);
        fflush(screen);
      }
      // The main thread ends the run once it has left its receive: closing
      // the sockets under it from here would race with that receive.
      outcome = SENDER_ENDED;
    } else {
      notice_time = proto::time_of_day();
      outcome = TRAIN_SENT_SEEN;
    }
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

ArrivalTime choose_arrival_time(const timespec* kernel,
                                const proto::Timestamp& request,
                                const proto::Timestamp& returned) {
  if (kernel == nullptr) return arrival_from_clock(returned);
  // The clock readings are truncated to the microsecond, so the bounds are
  // checked at that resolution: a stamp 0.7 us into the microsecond that
  // the reading after the receive shows came before that receive returned.
  const proto::Timestamp whole{kernel->tv_sec, kernel->tv_nsec / 1000};
  if (proto::time_diff_usec(request, whole) < 0.0 ||
      proto::time_diff_usec(whole, returned) < 0.0) {
    return arrival_from_clock(returned);
  }
  return arrival_from_kernel(*kernel);
}

const timespec* kernel_stamp(const msghdr& message, timespec& stamp) {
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
  ArrivalTime no_slot{};
  const int32_t slots = n + 1;
  int32_t drain_left = slots + DRAIN_EXTRA_DATAGRAMS;
  pollfd wait_for{sock_udp, POLLIN, 0};
  for (;;) {
    if (watcher_outcome.load(std::memory_order_relaxed) != WATCHING &&
        drain_left-- <= 0) {
      break;
    }
    iovec iov{datagram.data(), datagram.size()};
    sockaddr_storage from{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    // MSG_TRUNC: the result is the datagram's whole length, which the
    // probe filter compares with the ordered size.
    const ssize_t got =
        recvmsg(sock_udp, &message, MSG_DONTWAIT | MSG_TRUNC);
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
    ArrivalTime& slot = (reception.expected >= 0 && reception.expected < slots)
                            ? times.at[static_cast<size_t>(reception.expected)]
                            : no_slot;
    timespec stamp{};
    slot = choose_arrival_time(kernel_stamp(message, stamp), request, returned);
    if (!is_sender_probe(probe_filter, from, message.msg_namelen,
                         static_cast<size_t>(got))) {
      continue;
    }
    proto::ProbeHeader header;
    // A datagram too short for the header is nobody's probe: ignored.
    if (!proto::read_probe_header(
            std::span<const uint8_t>(
                datagram.data(),
                std::min(static_cast<size_t>(got), datagram.size())),
            header)) {
      continue;
    }
    ++reception.probes;
    // The sender sends every probe of the run from one socket: the first
    // packet 0 tells its port.
    const bool from_probe_port = from_sender_port(
        probe_filter, from, message.msg_namelen,
        starts_reception(reception, header, current_id));
    take_datagram(reception, header, current_id, n, from_probe_port);
  }
  return reception;
}

// The longest the notice of one transmission is waited for: the sender's
// pause after the train (whole seconds in its sleep mode) and the margin.
static int notice_wait_ms(const TrainSession& session) {
  const int64_t spacing = session.spacing_ms > 0 ? session.spacing_ms : 0;
  const int64_t wait = spacing + 1000 + session.notice_margin_ms;
  return wait > INT32_MAX ? INT32_MAX : static_cast<int>(wait);
}

// Receives one transmission of a train of length n with id train_id, the
// request for it written first when request is set. Ends the run on every
// outcome but the notice. Returns the reception state.
static Reception receive_transmission(int32_t n, int32_t train_id,
                                      bool request, int wait_ms,
                                      TrainTimes& times) {
  // A negative length has no packet to wait for; keep one slot so that the
  // array is never empty.
  const int32_t slots = n >= 0 ? n + 1 : 1;
  AlarmGuard alarm;
  times.at.assign(static_cast<size_t>(slots), ArrivalTime{});
  watcher_outcome.store(WATCHING);
  WatcherArg watcher_arg{pthread_self(), wait_ms};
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
  if (request) {
    proto::send_ctrl_msg(sock_tcp,
                         proto::make_ctrl_word(proto::SEND_TRAIN, train_id));
  }
  const Reception reception =
      receive_loop(slots - 1, static_cast<uint32_t>(train_id), requested_at,
                   alarm.wait_mask, times);
  pthread_join(watcher, nullptr);

  switch (watcher_outcome.load()) {
    case CONTROL_LOST:
      control_connection_lost(watcher_error.load());
    case SENDER_ENDED:
      // The notice above is all the protocol says; the user is told the
      // reasons a sender has, whatever the output level.
      progress_erase();
      fputs("vantorel_rcv: the sender ended the run: it gives a train up "
            "after 31 lost transmissions in a row, and may cut a run off at "
            "its operator's limits (--max-run, a probe allowance)\n",
            stderr);
      record_failure("the sender ended the measurement");
      terminate_session(-1);
    case SENDER_SILENT:
      say_silent_sender(wait_ms);
    default:
      break;
  }
  record_transmission();
  awaiting_answer = true;
  return reception;
}

// Counts a train that was not good; ends the run at the limit.
static void count_unusable(TrainSession& session, bool lost) {
  session.lost_in_a_row = lost ? session.lost_in_a_row + 1 : 0;
  ++session.unusable_in_a_row;
  if (session.unusable_in_a_row < MAX_CONSECUTIVE_LOSSES) return;
  // The run ends here: the progress line must not be drawn again below
  // the last words.
  progress_done();
  if (!session.probe_arrived) {
    // The control connection works, so the probes alone are kept away.
    const char* hint =
        "no probe arrived: is UDP port 48698 blocked or translated between "
        "the hosts?";
    fprintf(stderr, "vantorel_rcv: %s\n", hint);
    record_failure(hint);
  }
  if (session.lost_in_a_row == session.unusable_in_a_row) {
    say(Level::NORMAL,
        "\n\nToo many lost trains in a row (%d). Aborting measurements to "
        "avoid congestion.\n",
        session.lost_in_a_row);
  } else {
    // Datagrams that are not this train's keep reaching the probe port.
    say(Level::NORMAL,
        "\n\nToo many lost or disturbed trains in a row (%d). Aborting "
        "measurements.\n",
        session.unusable_in_a_row);
  }
  terminate_session(-1);
}

int recv_train(int32_t n, TrainSession& session) {
  // Between two trains the connection is between two exchanges: the place
  // to end a run that was asked to stop.
  if (interrupt_requested() != 0) end_interrupted(true);
  // A second signal during the train ends the process from its handler,
  // with the record as it stands here.
  prepare_signal_records();
  // A pending train of another length cannot be this one.
  if (session.retransmit_pending && session.pending_len != n) {
    give_up_pending_train(session);
  }
  const bool repeat = session.retransmit_pending;
  if (!repeat) ++session.train_id;
  // After a NEG_ACK the sender is already transmitting the train again, so
  // no request is written: a second one would make a sender that takes
  // every request as new transmit twice and announce twice.
  const Reception reception =
      receive_transmission(n, session.train_id, !repeat,
                           notice_wait_ms(session), session.times);
  if (reception.probes > 0) session.probe_arrived = true;
  // The sender now waits for this train's answer: end_interrupted gives it
  // one that lets it end cleanly.
  if (interrupt_requested() != 0) end_interrupted(true);
  const int32_t slots = n >= 0 ? n + 1 : 1;
  awaiting_answer = false;
  session.sender_pause_usec = -1.0;
  if (reception.expected == slots) {
    // The notice leaves the sender after its pause and travels the path as
    // the last packet did: the two arrivals are the pause apart.
    if (n >= 1) {
      session.sender_pause_usec = arrival_diff_usec(
          session.times.at[static_cast<size_t>(n)],
          arrival_from_clock(notice_time));
    }
    session.retransmit_pending = false;
    proto::send_ctrl_msg(sock_tcp, ACK_WORD);
    if (reception.result == TRAIN_GOOD) {
      session.lost_in_a_row = 0;
      session.unusable_in_a_row = 0;
    } else {
      count_unusable(session, false);
    }
    progress_train(reception.result);
    return reception.result;
  }
  session.retransmit_pending = true;
  session.pending_len = n;
  proto::send_ctrl_msg(sock_tcp, NEG_ACK_WORD);
  count_unusable(session, true);
  progress_train(TRAIN_BAD);
  return TRAIN_BAD;
}

void give_up_pending_train(TrainSession& session) {
  if (!session.retransmit_pending) return;
  TrainTimes scratch;
  const Reception reception =
      receive_transmission(session.pending_len, session.train_id, false,
                           notice_wait_ms(session), scratch);
  if (reception.probes > 0) session.probe_arrived = true;
  // Whatever arrived: the train is no longer wanted, and ACK is the one
  // answer after which the sender reads orders again.
  if (interrupt_requested() != 0) end_interrupted(true);
  awaiting_answer = false;
  session.retransmit_pending = false;
  proto::send_ctrl_msg(sock_tcp, ACK_WORD);
}

void send_train_order(TrainSession& session, uint8_t code, int32_t value) {
  give_up_pending_train(session);
  send_order(code, value);
  if (code == proto::SET_TRAIN_LEN) session.ordered_len = value;
  if (code == proto::SET_PACKET_SIZE) session.ordered_size = value;
  if (code == proto::SET_TRAIN_SPACING) session.spacing_ms = value;
}

void order_train(TrainSession& session, int32_t n) {
  if (session.retransmit_pending && session.pending_len == n) return;
  send_train_order(session, proto::SET_TRAIN_LEN, n);
}

void order_train(TrainSession& session, int32_t n, int32_t size_bytes) {
  if (session.retransmit_pending && session.pending_len == n &&
      session.ordered_size == size_bytes) {
    return;
  }
  send_train_order(session, proto::SET_PACKET_SIZE, size_bytes);
  send_train_order(session, proto::SET_TRAIN_LEN, n);
}

void skip_train_id(TrainSession& session) {
  give_up_pending_train(session);
  ++session.train_id;
}

}  // namespace rcv
