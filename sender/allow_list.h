// The client addresses a public sender serves (--allow CIDR, repeatable).
// An empty list serves everyone.
#ifndef VANTOREL_SENDER_ALLOW_LIST_H_
#define VANTOREL_SENDER_ALLOW_LIST_H_

#include <array>
#include <cstdint>

#include "common/address.h"

namespace snd {

constexpr int MAX_ALLOW_RULES = 64;

// One network: family, address bytes (4 used for IPv4) and prefix length.
struct AllowRule {
  int family = 0;
  std::array<uint8_t, 16> bytes{};
  int prefix_bits = 0;
};

struct AllowList {
  std::array<AllowRule, MAX_ALLOW_RULES> rules{};
  int count = 0;
};

// Parses "ADDRESS[/BITS]" (IPv4 or IPv6; an IPv4-mapped IPv6 network of
// 96 bits or more stands for the IPv4 one). A bare address is one host.
// Returns false for text that is neither.
bool parse_allow_rule(const char* text, AllowRule& rule);

// Whether address (an IPv4-mapped one as plain IPv4) may be served: true
// for an empty list.
bool is_allowed(const AllowList& list, const proto::SocketAddress& address);

}  // namespace snd

#endif  // VANTOREL_SENDER_ALLOW_LIST_H_
