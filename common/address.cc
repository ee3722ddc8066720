#include "common/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace proto {

SocketAddress socket_address(const sockaddr* address, socklen_t length) {
  SocketAddress result;
  if (length > sizeof result.storage) length = sizeof result.storage;
  memcpy(&result.storage, address, length);
  result.length = length;
  return result;
}

SocketAddress unmap_ipv4(const SocketAddress& address) {
  if (address.storage.ss_family != AF_INET6) return address;
  sockaddr_in6 v6{};
  memcpy(&v6, &address.storage, sizeof v6);
  if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return address;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = v6.sin6_port;
  memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], sizeof v4.sin_addr);
  return socket_address(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
}

void address_text(const SocketAddress& address, std::span<char> text) {
  if (text.empty()) return;
  const SocketAddress plain = unmap_ipv4(address);
  const void* raw = nullptr;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (plain.storage.ss_family == AF_INET) {
    memcpy(&v4, &plain.storage, sizeof v4);
    raw = &v4.sin_addr;
  } else if (plain.storage.ss_family == AF_INET6) {
    memcpy(&v6, &plain.storage, sizeof v6);
    raw = &v6.sin6_addr;
  }
  if (raw == nullptr ||
      inet_ntop(plain.storage.ss_family, raw, text.data(),
                static_cast<socklen_t>(text.size())) == nullptr) {
    snprintf(text.data(), text.size(), "?");
  }
}

SocketAddress any_address(int family) {
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    return socket_address(reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return socket_address(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

SocketAddress with_port(const SocketAddress& address, uint16_t port) {
  SocketAddress result = address;
  if (result.storage.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&result.storage)->sin_port = htons(port);
  } else if (result.storage.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&result.storage)->sin6_port = htons(port);
  }
  return result;
}

}  // namespace proto
