// The sender's address: the name given after -s, looked up once at
// start-up into the addresses the control connection tries in turn.
#ifndef VANTOREL_RECEIVER_SENDER_ADDRESS_H_
#define VANTOREL_RECEIVER_SENDER_ADDRESS_H_

#include <ifaddrs.h>

#include <array>

#include "common/address.h"

namespace rcv {

// Addresses a sender name stands for, in the order to try them.
constexpr int MAX_SENDER_ADDRESSES = 8;
struct SenderAddresses {
  std::array<proto::SocketAddress, MAX_SENDER_ADDRESSES> at{};
  int count = 0;
};

// Looks name up (a host name, or numeric IPv4 or IPv6 text) with
// getaddrinfo, either family, the control port set. Returns false when it
// finds nothing.
bool resolve_sender(const char* name, SenderAddresses& addresses);

// True when address (port ignored; an IPv4-mapped address counts as IPv4)
// is a loopback address or one of interfaces, the list getifaddrs gives.
bool is_local_address(const proto::SocketAddress& address,
                      const ifaddrs* interfaces);

// is_local_address against this host's interfaces now; false when they
// cannot be listed.
bool is_this_host(const proto::SocketAddress& address);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_SENDER_ADDRESS_H_
