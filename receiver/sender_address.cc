#include "receiver/sender_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "common/address.h"
#include "common/protocol.h"

namespace rcv {

bool resolve_sender(const char* name, SenderAddresses& addresses) {
  addresses.count = 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  char port[8];
  snprintf(port, sizeof port, "%u", unsigned{proto::CONTROL_PORT});
  if (getaddrinfo(name, port, &hints, &found) != 0) return false;
  for (const addrinfo* a = found;
       a != nullptr && addresses.count < MAX_SENDER_ADDRESSES; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    addresses.at[addresses.count++] =
        proto::socket_address(a->ai_addr, a->ai_addrlen);
  }
  freeaddrinfo(found);
  return addresses.count > 0;
}

}  // namespace rcv
