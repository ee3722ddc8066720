#include "sender/allow_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace snd {

constexpr std::array<uint8_t, 12> MAPPED_PREFIX{0, 0, 0, 0, 0,    0,
                                                0, 0, 0, 0, 0xff, 0xff};

bool parse_allow_rule(const char* text, AllowRule& rule) {
  std::string address(text);
  int bits = -1;
  const size_t slash = address.find('/');
  if (slash != std::string::npos) {
    const std::string digits = address.substr(slash + 1);
    address.resize(slash);
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    bits = atoi(digits.c_str());
  }
  AllowRule r;
  if (inet_pton(AF_INET, address.c_str(), r.bytes.data()) == 1) {
    r.family = AF_INET;
    if (bits < 0) bits = 32;
    if (bits > 32) return false;
  } else if (inet_pton(AF_INET6, address.c_str(), r.bytes.data()) == 1) {
    r.family = AF_INET6;
    if (bits < 0) bits = 128;
    if (bits > 128) return false;
    // Peers arrive unmapped, so a mapped network is kept as the IPv4 one.
    if (bits >= 96 && memcmp(r.bytes.data(), MAPPED_PREFIX.data(),
                             MAPPED_PREFIX.size()) == 0) {
      memmove(r.bytes.data(), r.bytes.data() + 12, 4);
      memset(r.bytes.data() + 4, 0, 12);
      r.family = AF_INET;
      bits -= 96;
    }
  } else {
    return false;
  }
  r.prefix_bits = bits;
  rule = r;
  return true;
}

static bool prefix_matches(const uint8_t* a, const uint8_t* b, int bits) {
  const int whole = bits / 8;
  if (memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

bool is_allowed(const AllowList& list, const proto::SocketAddress& address) {
  if (list.count == 0) return true;
  const proto::SocketAddress plain = proto::unmap_ipv4(address);
  const uint8_t* bytes = nullptr;
  int family = plain.storage.ss_family;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(
        &reinterpret_cast<const sockaddr_in&>(plain.storage).sin_addr);
  } else if (family == AF_INET6) {
    bytes = reinterpret_cast<const uint8_t*>(
        &reinterpret_cast<const sockaddr_in6&>(plain.storage).sin6_addr);
  } else {
    return false;
  }
  for (int i = 0; i < list.count; ++i) {
    const AllowRule& rule = list.rules[i];
    if (rule.family == family &&
        prefix_matches(rule.bytes.data(), bytes, rule.prefix_bits))
      return true;
  }
  return false;
}

}  // namespace snd
