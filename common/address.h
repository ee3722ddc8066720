// Socket addresses of either family: the text users read, and IPv4 peers
// that a dual-stack socket shows as IPv4-mapped IPv6 addresses.
#ifndef VANTOREL_COMMON_ADDRESS_H_
#define VANTOREL_COMMON_ADDRESS_H_

#include <sys/socket.h>

#include <cstdint>
#include <span>

namespace proto {

// An address of either family with its length, as the socket calls take it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The address as a socket call filled it in (address, length).
SocketAddress socket_address(const sockaddr* address, socklen_t length);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the plain IPv4 address it
// stands for; any other address unchanged.
SocketAddress unmap_ipv4(const SocketAddress& address);

// The address in its usual numeric text form: dotted for IPv4 (mapped ones
// included), RFC 5952 for IPv6, without port. "?" for another family.
void address_text(const SocketAddress& address, std::span<char> text);

// Every local address of family (AF_INET6, else AF_INET), port 0: what a
// socket binds to that serves all of that family's addresses.
SocketAddress any_address(int family);

// The same address with its port set (network order is done here).
SocketAddress with_port(const SocketAddress& address, uint16_t port);

}  // namespace proto

#endif  // VANTOREL_COMMON_ADDRESS_H_
