#include "sender/greeting.h"

#include <netdb.h>
#include <sys/socket.h>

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
#include "sender/receiver_io.h"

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

int accept_receiver(const SenderState& st, proto::SocketAddress& peer) {
  say(st, LineKind::NORMAL,
      "\n\nWaiting for receiver to establish control stream => ");
  flush_screen(st);
  peer.length = sizeof peer.storage;
  const int fd = accept(st.sock_tcp,
                        reinterpret_cast<sockaddr*>(&peer.storage),
                        &peer.length);
  if (fd < 0) proto::fail_call("accept(sock_tcp):");
  proto::watch_for_dead_peer(fd);
  proto::send_without_delay(fd);
  say(st, LineKind::NORMAL, "OK\n");
  return fd;
}

proto::SocketAddress greet_receiver(const SenderState& st,
                                    const proto::SocketAddress& peer,
                                    uint16_t probe_port) {
  const time_t now = time(nullptr);
  // An IPv4 receiver is looked up, and probed, as plain IPv4, whichever
  // socket it came through.
  const proto::SocketAddress plain = proto::unmap_ipv4(peer);
  std::array<char, NI_MAXHOST> number{};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&plain.storage),
                  plain.length, number.data(), number.size(), nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    snprintf(number.data(), number.size(), "?");
  }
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

bool echo_probes(const SenderState& st, int ctrl_fd) {
  // The codes are not looked at: the receiver only times the round trips.
  proto::CtrlBytes buf{};
  for (int i = 0; i < ECHO_COUNT; ++i) {
    const uint32_t word = recv_from_receiver(st, ctrl_fd, buf);
    if (!send_to_receiver(st, ctrl_fd, word)) return false;
  }
  return true;
}

}  // namespace snd
