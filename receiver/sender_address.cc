/*
 * Turns the sender's name into a short list of addresses and tells whether an address belongs to
 * this host. For the second, is_this_host fetches the interface list, passes it to
 * is_local_address and frees it; that function reduces IPv4-mapped addresses to plain IPv4 before
 * comparing.
 */
#include "receiver/sender_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "common/address.h"
#include "common/protocol.h"

namespace rcv {

bool resolve_sender(const char* name, SenderAddresses& addresses) {
  // Cleared first, so a failed lookup leaves an empty list and no old entries.
  addresses.count = 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a fixed socket type getaddrinfo may return the same address once per type, and the
  // repeats would use up the limited places.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  char port[8];
  snprintf(port, sizeof port, "%u", unsigned{proto::CONTROL_PORT});
  if (getaddrinfo(name, port, &hints, &found) != 0) return false;
  // Keeps the resolver's order and drops whatever lies beyond the array's size.
  for (const addrinfo* a = found;
       a != nullptr && addresses.count < MAX_SENDER_ADDRESSES; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    addresses.at[addresses.count++] =
        proto::socket_address(a->ai_addr, a->ai_addrlen);
  }
  freeaddrinfo(found);
  return addresses.count > 0;
}

static bool is_loopback(const proto::SocketAddress& address) {
  if (address.storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.storage);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (address.storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

// Same family and the same host bytes; ports and scopes do not count.
static bool same_host(const proto::SocketAddress& a, const sockaddr* b) {
  // getifaddrs lists interfaces without an address as null. The families must agree before the
  // casts below are valid.
  if (b == nullptr || a.storage.ss_family != b->sa_family) return false;
  if (b->sa_family == AF_INET) {
    return memcmp(&reinterpret_cast<const sockaddr_in&>(a.storage).sin_addr,
                  &reinterpret_cast<const sockaddr_in*>(b)->sin_addr,
                  sizeof(in_addr)) == 0;
  }
  if (b->sa_family == AF_INET6) {
    return memcmp(&reinterpret_cast<const sockaddr_in6&>(a.storage).sin6_addr,
                  &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr,
                  sizeof(in6_addr)) == 0;
  }
  return false;
}

bool is_local_address(const proto::SocketAddress& address,
                      const ifaddrs* interfaces) {
  const proto::SocketAddress plain = proto::unmap_ipv4(address);
  if (is_loopback(plain)) return true;
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (same_host(plain, i->ifa_addr)) return true;
  }
  return false;
}

bool is_this_host(const proto::SocketAddress& address) {
  ifaddrs* interfaces = nullptr;
  // With no list, loopback addresses are still recognised.
  if (getifaddrs(&interfaces) != 0) return is_local_address(address, nullptr);
  const bool local = is_local_address(address, interfaces);
  freeifaddrs(interfaces);
  return local;
}

}  // namespace rcv
