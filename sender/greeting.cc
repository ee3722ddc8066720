#include "sender/greeting.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/ctrl_io.h"
#include "common/failure.h"
#include "common/protocol.h"
#include "sender/output.h"
#include "sender/probe_budget.h"
#include "sender/receiver_io.h"
#include "sender/waiting_room.h"

namespace snd {

constexpr int ECHO_COUNT = 10;

// Longest wait for the receiver's host name: a name server that answers
// does so in milliseconds, and one that does not would hold every run for
// its own time-out (seconds) while the receiver waits for its first echo.
constexpr auto NAME_WAIT = std::chrono::milliseconds(1000);

// The answer of one reverse lookup, shared with the thread that asks: the
// thread may outlive the wait, so it holds the answer too.
struct NameLookup {
  std::mutex lock;
  std::condition_variable done_signal;
  bool done = false;
  bool found = false;
  std::array<char, NI_MAXHOST> name{};
};

// The host name of address into name, if a name server gives one within
// NAME_WAIT; false otherwise (no name, or no answer in time).
static bool lookup_name_quickly(const proto::SocketAddress& address,
                                std::array<char, NI_MAXHOST>& name) {
  auto lookup = std::make_shared<NameLookup>();
  try {
    std::thread([lookup, address] {
      std::array<char, NI_MAXHOST> found{};
      const bool ok =
          getnameinfo(reinterpret_cast<const sockaddr*>(&address.storage),
                      address.length, found.data(), found.size(), nullptr, 0,
                      NI_NAMEREQD) == 0;
      const std::lock_guard<std::mutex> guard(lookup->lock);
      lookup->found = ok;
      lookup->name = found;
      lookup->done = true;
      lookup->done_signal.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to be had: the run goes on without a name
  }
  std::unique_lock<std::mutex> guard(lookup->lock);
  if (!lookup->done_signal.wait_for(guard, NAME_WAIT,
                                    [&] { return lookup->done; })) {
    return false;
  }
  if (lookup->found) name = lookup->name;
  return lookup->found;
}

// Blocks until a connection comes on the (non-blocking) listener and
// accepts it. A failed accept other than one gone before it was taken is
// reported and exits 255.
static int accept_next(const SenderState& st, proto::SocketAddress& peer) {
  for (;;) {
    pollfd ready{st.sock_tcp, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR)
      proto::fail_call("accept(sock_tcp):");
    peer.length = sizeof peer.storage;
    const int fd = accept4(st.sock_tcp,
                           reinterpret_cast<sockaddr*>(&peer.storage),
                           &peer.length, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
        errno != ECONNABORTED)
      proto::fail_call("accept(sock_tcp):");
  }
}

// Whether fd has something to read (its first message, or its end) before
// deadline_usec on the budget clock.
static bool speaks_by(int fd, int64_t deadline_usec) {
  for (;;) {
    const int64_t left = deadline_usec - budget_clock_usec();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int n = poll(&ready, 1, static_cast<int>((left + 999) / 1000));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;
  }
}

int accept_receiver(SenderState& st, proto::SocketAddress& peer) {
  say(st, LineKind::NORMAL,
      "\n\nWaiting for receiver to establish control stream => ");
  flush_screen(st);
  for (;;) {
    HeldConnection next;
    if (!take_held(st, next)) {
      next.fd = accept_next(st, next.peer);
      next.accepted_usec = budget_clock_usec();
      if (!is_allowed(st.allow, next.peer)) {
        refuse_connection(st, next.fd, next.peer);
        say(st, LineKind::NORMAL,
            "\n\nWaiting for receiver to establish control stream => ");
        flush_screen(st);
        continue;
      }
    }
    // An idle socket is no receiver: it must not hold the sender.
    if (!next.spoke &&
        !speaks_by(next.fd,
                   next.accepted_usec + FIRST_MESSAGE_LIMIT_MS * 1000LL)) {
      close(next.fd);
      continue;
    }
    peer = next.peer;
    proto::watch_for_dead_peer(next.fd);
    proto::send_without_delay(next.fd);
    say(st, LineKind::NORMAL, "OK\n");
    return next.fd;
  }
}

proto::SocketAddress greet_receiver(const SenderState& st,
                                    const proto::SocketAddress& peer,
                                    uint16_t probe_port) {
  const time_t now = time(nullptr);
  // An IPv4 receiver is looked up, and probed, as plain IPv4, whichever
  // socket it came through.
  const proto::SocketAddress plain = proto::unmap_ipv4(peer);
  std::array<char, NI_MAXHOST> number{};
  proto::address_text(plain, number);
  std::array<char, NI_MAXHOST> name{};
  if (lookup_name_quickly(plain, name)) {
    say(st, LineKind::NORMAL, "Receiver %s starts measurements on %s",
        name.data(), ctime(&now));
    notice("receiver %s (%s) connected", number.data(), name.data());
  } else {
    say(st, LineKind::NORMAL, "Unknown receiver starts measurements on %s",
        ctime(&now));
    notice("receiver %s connected", number.data());
  }
  return proto::with_port(plain, probe_port);
}

bool echo_probes(SenderState& st, int ctrl_fd) {
  // The codes are not looked at: the receiver only times the round trips.
  proto::CtrlBytes buf{};
  for (int i = 0; i < ECHO_COUNT; ++i) {
    const uint32_t word = recv_from_receiver(st, ctrl_fd, buf);
    if (!send_to_receiver(st, ctrl_fd, word)) return false;
  }
  return true;
}

}  // namespace snd
