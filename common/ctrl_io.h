// Reading and writing one control message on a connection.
#ifndef VANTOREL_COMMON_CTRL_IO_H_
#define VANTOREL_COMMON_CTRL_IO_H_

#include <cstdint>

#include "common/protocol.h"

namespace proto {

// Writes one control message holding word in a single 8-byte write. A write
// that is not whole (a closed peer included: no SIGPIPE is raised) prints
// "send control message failed:\n" on stderr and exits with status 255.
void send_ctrl_msg(int fd, uint32_t word);

// Writes the 8 bytes as they stand, in one write, with the same failure
// handling as send_ctrl_msg.
void send_ctrl_bytes(int fd, const CtrlBytes& bytes);

// Reads one control message into buf with a single read. Returns the
// big-endian word of bytes 0..3, or -1 (as 0xFFFFFFFF) when the read did not
// return exactly 8 bytes; then, if report_failure, prints
// "recv control message failed:\n" on stderr first.
uint32_t recv_ctrl_msg(int fd, CtrlBytes& buf, bool report_failure);

// Makes the kernel end a control connection whose peer has vanished without
// closing it (a cut cable, a firewall that drops the flow): keepalive after
// 10 s idle, 4 probes 5 s apart, and 30 s for unacknowledged data. A live
// peer answers from its kernel, so a slow run is never cut. Reads and
// writes then fail, and each program takes its lost-connection path.
void watch_for_dead_peer(int fd);

// Sends each control message as soon as it is written. An answer and the
// order after it are separate small writes; held back for the peer's
// delayed acknowledgement, the order would cost tens of milliseconds per
// train, or a round trip, once the pause between trains is short.
void send_without_delay(int fd);

// True when the peer has closed or reset the connection (or it failed
// otherwise): nothing more will be read from it. Never waits.
bool peer_gone(int fd);

// The word recv_ctrl_msg returns on failure; it splits into code 255.
constexpr uint32_t CTRL_READ_FAILED = 0xFFFFFFFFu;

}  // namespace proto

#endif  // VANTOREL_COMMON_CTRL_IO_H_
