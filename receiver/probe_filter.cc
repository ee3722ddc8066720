#include "receiver/probe_filter.h"

#include <netinet/in.h>

#include <cstring>

#include "common/protocol.h"

namespace rcv {

ProbeFilter probe_filter;

// Whether a and b, both unmapped, name the same host (ports aside).
static bool same_host(const proto::SocketAddress& a,
                      const proto::SocketAddress& b) {
  if (a.storage.ss_family != b.storage.ss_family) return false;
  if (a.storage.ss_family == AF_INET && a.length >= sizeof(sockaddr_in) &&
      b.length >= sizeof(sockaddr_in)) {
    return reinterpret_cast<const sockaddr_in&>(a.storage).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b.storage).sin_addr.s_addr;
  }
  if (a.storage.ss_family == AF_INET6 && a.length >= sizeof(sockaddr_in6) &&
      b.length >= sizeof(sockaddr_in6)) {
    return memcmp(&reinterpret_cast<const sockaddr_in6&>(a.storage).sin6_addr,
                  &reinterpret_cast<const sockaddr_in6&>(b.storage).sin6_addr,
                  sizeof(in6_addr)) == 0;
  }
  return false;
}

bool is_sender_probe(const ProbeFilter& filter, const sockaddr_storage& from,
                     socklen_t from_len, size_t length) {
  if (filter.source.length != 0) {
    const proto::SocketAddress sent_from = proto::unmap_ipv4(
        proto::socket_address(reinterpret_cast<const sockaddr*>(&from),
                              from_len));
    if (!same_host(sent_from, filter.source)) return false;
  }
  if (filter.packet_size == 0) return true;
  return length == static_cast<size_t>(filter.packet_size);
}

// The source port of an IPv4 or IPv6 address, host order; 0 for others.
static uint16_t port_of(const sockaddr_storage& from, socklen_t from_len) {
  if (from.ss_family == AF_INET && from_len >= sizeof(sockaddr_in)) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
  }
  if (from.ss_family == AF_INET6 && from_len >= sizeof(sockaddr_in6)) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(from).sin6_port);
  }
  return 0;
}

bool from_sender_port(ProbeFilter& filter, const sockaddr_storage& from,
                      socklen_t from_len, bool learn) {
  const uint16_t port = port_of(from, from_len);
  if (filter.probe_port == 0) {
    if (learn) filter.probe_port = port;
    return true;
  }
  return port == filter.probe_port;
}

void note_order(ProbeFilter& filter, uint32_t word) {
  if (proto::ctrl_code(word) != proto::SET_PACKET_SIZE) return;
  const int32_t size = proto::ctrl_value(word);
  // A sender may treat a size it cannot send in its own way; its probes
  // are then told apart by their header alone.
  filter.packet_size =
      (size >= proto::PROBE_HEADER_BYTES && size <= MAX_CHECKED_PROBE_BYTES)
          ? size
          : 0;
}

}  // namespace rcv
