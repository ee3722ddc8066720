#include "tests/peer/receiver_role.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "common/ctrl_io.h"
#include "common/protocol.h"
#include "tests/peer/literal_receiver.h"
#include "tests/peer/net.h"
#include "tests/peer/record.h"

namespace peer {

// Datagrams noted per train before the record says some were left out:
// enough for a 1000-packet train with every packet twice.
constexpr size_t MAX_NOTES = 4096;

struct ReceiverRun {
  int ctrl = -1;  // control connection; -1 once closed
  int udp = -1;   // bound to the probe port
  std::vector<ProbeNote> notes;
  size_t notes_left_out = 0;
  std::vector<uint8_t> buf;
};

static void take_datagram(ReceiverRun& run, int flags) {
  const ssize_t n = recv(run.udp, run.buf.data(), run.buf.size(), flags);
  if (n < 0) return;
  if (run.notes.size() < MAX_NOTES)
    run.notes.push_back(note_probe(std::span<const uint8_t>(run.buf.data(), static_cast<size_t>(n))));
  else
    ++run.notes_left_out;
}

// Datagrams the sender handed to loopback before its control message are
// already queued when that message is read; take them all.
static void drain_datagrams(ReceiverRun& run) {
  pollfd p{run.udp, POLLIN, 0};
  while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) take_datagram(run, MSG_DONTWAIT);
}

static void flush_notes(ReceiverRun& run, FILE* record) {
  for (const ProbeNote& n : run.notes) record_probe(record, n);
  if (run.notes_left_out > 0) fprintf(record, "probes left out %zu\n", run.notes_left_out);
  run.notes.clear();
  run.notes_left_out = 0;
}

// Receives datagrams until a control message arrives; returns it, or
// CTRL_READ_FAILED when the connection ended.
static uint32_t receive_train(ReceiverRun& run, FILE* record) {
  std::array<pollfd, 2> fds = {{{run.udp, POLLIN, 0}, {run.ctrl, POLLIN, 0}}};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) take_datagram(run, 0);
    if (fds[1].revents != 0) break;
  }
  uint32_t word = proto::CTRL_READ_FAILED;
  const bool ok = read_word(run.ctrl, word);
  drain_datagrams(run);
  flush_notes(run, record);
  if (ok) {
    record_word(record, '<', word);
    return word;
  }
  record_line(record, "< EOF");
  close(run.ctrl);
  run.ctrl = -1;
  return proto::CTRL_READ_FAILED;
}

static bool say(ReceiverRun& run, uint32_t word, FILE* record) {
  record_word(record, '>', word);
  if (send_word(run.ctrl, word)) return true;
  record_line(record, "write failed");
  return false;
}

// One train step. Returns false when the run is over (the sender gave up,
// closed, or the step closed the connection).
static bool train_step(ReceiverRun& run, const Step& st, FILE* record) {
  if (!say(run, proto::make_ctrl_word(proto::SEND_TRAIN, static_cast<int32_t>(st.word)), record)) return false;
  int32_t nacks = 0;
  for (;;) {
    const uint32_t word = receive_train(run, record);
    if (word != proto::make_ctrl_word(proto::TRAIN_SENT, 0)) return false;
    if (st.nacks < 0 || nacks < st.nacks) {
      ++nacks;
      if (!say(run, proto::make_ctrl_word(proto::NEG_ACK, 0), record)) return false;
      continue;
    }
    switch (st.answer) {
      case Answer::ACK:
        return say(run, proto::make_ctrl_word(proto::ACK, 0), record);
      case Answer::TERMINATE:
        return say(run, proto::make_ctrl_word(proto::TERMINATE, 0), record);
      case Answer::CLOSE:
        close(run.ctrl);
        run.ctrl = -1;
        record_line(record, "> CLOSE");
        return false;
      case Answer::NONE:
        return true;
    }
  }
}

// Closes fd so that the other end sees a reset, not an orderly end.
static void abort_connection(int fd) {
  const linger abort_now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
  close(fd);
}

int run_receiver_role(const Script& s, const char* address, int wait_ms, FILE* record) {
  ReceiverRun run;
  run.notes.reserve(MAX_NOTES);
  run.buf.assign(65536, 0);
  run.udp = bind_probe_socket();
  run.ctrl = connect_control(address, wait_ms);
  if (run.ctrl < 0) {
    record_line(record, "connect failed");
    return PEER_FAILED;
  }
  if (s.literal) return run_literal_receiver(s, run.ctrl, run.udp, record);
  bool going = true;
  for (int32_t i = 0; i < s.echoes && going; ++i) {
    uint32_t word = 0;
    going = say(run, proto::make_ctrl_word(proto::ECHO_PROBE, 0), record);
    if (going && !read_word(run.ctrl, word)) {
      record_line(record, "< EOF");
      close(run.ctrl);
      run.ctrl = -1;
      going = false;
    } else if (going) {
      record_word(record, '<', word);
    }
  }
  for (size_t i = 0; i < s.steps.size() && going; ++i) {
    const Step& st = s.steps[i];
    switch (st.kind) {
      case StepKind::WORD:
        going = say(run, st.word, record);
        break;
      case StepKind::TRAIN:
        going = train_step(run, st, record);
        break;
      case StepKind::CLOSE:
        close(run.ctrl);
        run.ctrl = -1;
        record_line(record, "> CLOSE");
        going = false;
        break;
      case StepKind::RESET:
        abort_connection(run.ctrl);
        run.ctrl = -1;
        record_line(record, "> RESET");
        going = false;
        break;
    }
  }
  // Whatever the sender still says (its TERMINATE at the loss limit, or
  // probes of a train nobody waits for) goes into the record until it
  // closes.
  if (run.ctrl >= 0) {
    while (receive_train(run, record) != proto::CTRL_READ_FAILED) {
    }
  }
  return 0;
}

}  // namespace peer
