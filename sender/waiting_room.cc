#include "sender/waiting_room.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "common/address.h"
#include "sender/output.h"
#include "sender/probe_budget.h"

namespace snd {

void refuse_connection(const SenderState& st, int fd,
                       const proto::SocketAddress& peer) {
  std::array<char, 64> text{};
  proto::address_text(peer, text);
  say(st, LineKind::NORMAL, "Refused %s: not in an --allow network\n",
      text.data());
  close(fd);
}

// Accepts one connection that waits, without blocking. Returns -1 when
// none waits.
static int accept_waiting(const SenderState& st, proto::SocketAddress& peer) {
  pollfd ready{st.sock_tcp, POLLIN, 0};
  if (st.sock_tcp < 0 || poll(&ready, 1, 0) <= 0) return -1;
  peer.length = sizeof peer.storage;
  return accept4(st.sock_tcp, reinterpret_cast<sockaddr*>(&peer.storage),
                 &peer.length, SOCK_CLOEXEC);
}

static void drop_held(SenderState& st, int i) {
  close(st.held[i].fd);
  for (int j = i + 1; j < st.held_count; ++j) st.held[j - 1] = st.held[j];
  --st.held_count;
}

void tend_waiting_room(SenderState& st) {
  const int64_t now = budget_clock_usec();
  for (int i = 0; i < st.held_count;) {
    HeldConnection& h = st.held[i];
    if (!h.spoke) {
      pollfd ready{h.fd, POLLIN, 0};
      if (poll(&ready, 1, 0) > 0) {
        // Data, or an end of stream that the run's first read then meets.
        h.spoke = true;
      } else if (now - h.accepted_usec >= FIRST_MESSAGE_LIMIT_MS * 1000LL) {
        drop_held(st, i);
        continue;
      }
    }
    ++i;
  }
  for (;;) {
    proto::SocketAddress peer;
    const int fd = accept_waiting(st, peer);
    if (fd < 0) return;
    if (!is_allowed(st.allow, peer)) {
      refuse_connection(st, fd, peer);
    } else if (!st.iterative || st.held_count == MAX_HELD_CONNECTIONS) {
      // Nobody will serve it soon: closing tells its receiver at once.
      close(fd);
      ++st.turned_away;
    } else {
      st.held[st.held_count++] = HeldConnection{fd, now, false, peer};
    }
  }
}

int waiting_room_fds(const SenderState& st, pollfd* fds) {
  int n = 0;
  if (st.sock_tcp >= 0) fds[n++] = pollfd{st.sock_tcp, POLLIN, 0};
  for (int i = 0; i < st.held_count; ++i) {
    if (!st.held[i].spoke) fds[n++] = pollfd{st.held[i].fd, POLLIN, 0};
  }
  return n;
}

int waiting_room_timeout_ms(const SenderState& st) {
  const int64_t now = budget_clock_usec();
  int64_t soonest = -1;
  for (int i = 0; i < st.held_count; ++i) {
    if (st.held[i].spoke) continue;
    int64_t left =
        st.held[i].accepted_usec + FIRST_MESSAGE_LIMIT_MS * 1000LL - now;
    if (left < 0) left = 0;
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return soonest < 0 ? -1 : static_cast<int>((soonest + 999) / 1000);
}

bool take_held(SenderState& st, HeldConnection& held) {
  if (st.held_count == 0) return false;
  held = st.held[0];
  for (int j = 1; j < st.held_count; ++j) st.held[j - 1] = st.held[j];
  --st.held_count;
  return true;
}

void empty_waiting_room(SenderState& st) {
  while (st.held_count > 0) drop_held(st, 0);
}

}  // namespace snd
