// Sockets of the scripted peer. Set-up failures end the peer with a
// perror-style message and status 2, which no scenario expects.
#ifndef VANTOREL_TESTS_PEER_NET_H_
#define VANTOREL_TESTS_PEER_NET_H_

#include <netinet/in.h>

#include <cstdint>

namespace peer {

// Exit status of the peer when it cannot do what the script asks.
constexpr int PEER_FAILED = 2;

// A TCP socket listening on CONTROL_PORT on all addresses, backlog 1.
int listen_control();

// Accepts one connection on listener; stores the peer's address.
int accept_control(int listener, sockaddr_in& from);

// Connects to CONTROL_PORT at the dotted address, retrying a refused
// connection for up to wait_ms, since the real sender listens only after
// its timer calibration. Returns the socket or -1 after wait_ms.
int connect_control(const char* address, int wait_ms);

// A UDP socket bound to PROBE_PORT on all addresses, with a receive buffer
// large enough for the longest trains of the real sender.
int bind_probe_socket();

// An unbound UDP socket for sending probes.
int probe_send_socket();

// Waits up to wait_ms until a TCP socket of this network namespace listens
// on port. Returns true once one does.
bool await_listen(uint16_t port, int wait_ms);

// Writes one control message; false when it could not be written whole.
// Never raises SIGPIPE.
bool send_word(int fd, uint32_t word);

// Reads one control message; false on end of stream, error or short read.
bool read_word(int fd, uint32_t& word);

}  // namespace peer

#endif  // VANTOREL_TESTS_PEER_NET_H_
