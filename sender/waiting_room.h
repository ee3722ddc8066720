// Connections that come while a receiver is being served. The listen
// queue alone would let idle sockets fill it, so that a real receiver's
// connect times out in silence; instead they are accepted as they come: a
// few are held for the next run, each closed unless it speaks within
// FIRST_MESSAGE_LIMIT_MS, and the others are closed at once, so a
// receiver turned away learns it straight away.
#ifndef VANTOREL_SENDER_WAITING_ROOM_H_
#define VANTOREL_SENDER_WAITING_ROOM_H_

#include <poll.h>

#include <cstdint>

#include "common/address.h"
#include "sender/state.h"

namespace snd {

// Writes the refusal of a client outside the --allow networks (a normal
// line, so it reaches the log) and closes its connection fd.
void refuse_connection(const SenderState& st, int fd,
                       const proto::SocketAddress& peer);

// Accepts what waits on st.sock_tcp (without blocking) and closes held
// connections that stayed silent past their bound or went away.
void tend_waiting_room(SenderState& st);

// Appends to fds (room for 1 + MAX_HELD_CONNECTIONS) what a wait should
// also watch to tend the room: the listener and the silent held
// connections. Returns how many were appended.
int waiting_room_fds(const SenderState& st, pollfd* fds);

// Milliseconds until the next held connection's bound runs out; -1 when
// none is pending.
int waiting_room_timeout_ms(const SenderState& st);

// Takes the oldest held connection out of the room: false when empty.
bool take_held(SenderState& st, HeldConnection& held);

// Closes every held connection (a sender that ends).
void empty_waiting_room(SenderState& st);

}  // namespace snd

#endif  // VANTOREL_SENDER_WAITING_ROOM_H_
