#include "common/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <string>

namespace proto {
namespace {

SocketAddress v6_address(const char* text, uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
  return socket_address(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

SocketAddress v4_address(const char* text, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET, text, &a.sin_addr), 1) << text;
  return socket_address(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

std::string text_of(const SocketAddress& address) {
  std::array<char, 64> text{};
  address_text(address, text);
  return text.data();
}

TEST(AddressText, UsualFormOfEachFamily) {
  struct Case {
    const char* name;
    SocketAddress address;
    const char* expected;
  };
  const Case cases[] = {
      {"IPv4 dotted", v4_address("192.0.2.7", 1), "192.0.2.7"},
      {"IPv6 compressed", v6_address("2001:db8:0:0:0:0:0:1", 1),
       "2001:db8::1"},
      {"IPv6 loopback", v6_address("::1", 1), "::1"},
      // An IPv4 receiver that came through the dual-stack socket is an
      // IPv4 host to the user.
      {"IPv4-mapped reads as IPv4", v6_address("::ffff:198.51.100.3", 1),
       "198.51.100.3"},
      {"no family", SocketAddress{}, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.address), c.expected);
  }
}

TEST(UnmapIpv4, MappedBecomesIpv4WithItsPortOthersStay) {
  const SocketAddress mapped =
      unmap_ipv4(v6_address("::ffff:127.0.0.1", 40000));
  ASSERT_EQ(mapped.storage.ss_family, AF_INET);
  ASSERT_EQ(mapped.length, sizeof(sockaddr_in));
  sockaddr_in v4{};
  memcpy(&v4, &mapped.storage, sizeof v4);
  EXPECT_EQ(ntohl(v4.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(v4.sin_port), 40000);

  const SocketAddress real_v6 = unmap_ipv4(v6_address("::1", 5));
  EXPECT_EQ(real_v6.storage.ss_family, AF_INET6);
  EXPECT_EQ(real_v6.length, sizeof(sockaddr_in6));
}

TEST(WithPort, SetsThePortOfEitherFamily) {
  const SocketAddress v4 = with_port(v4_address("10.0.0.1", 1), 48698);
  const SocketAddress v6 = with_port(v6_address("::1", 1), 48698);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&v4.storage)->sin_port),
            48698);
  EXPECT_EQ(
      ntohs(reinterpret_cast<const sockaddr_in6*>(&v6.storage)->sin6_port),
      48698);
}

// A socket bound to it must take every local address of its family.
TEST(AnyAddress, IsTheWildcardOfEachFamilyOnPortZero) {
  struct Case {
    int family;
    const char* text;
    socklen_t length;
  };
  const Case cases[] = {{AF_INET, "0.0.0.0", sizeof(sockaddr_in)},
                        {AF_INET6, "::", sizeof(sockaddr_in6)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SocketAddress any = any_address(c.family);
    EXPECT_EQ(any.storage.ss_family, c.family);
    EXPECT_EQ(any.length, c.length);
    std::array<char, 64> text{};
    address_text(any, text);
    EXPECT_STREQ(text.data(), c.text);
    const uint16_t port =
        c.family == AF_INET
            ? reinterpret_cast<const sockaddr_in*>(&any.storage)->sin_port
            : reinterpret_cast<const sockaddr_in6*>(&any.storage)->sin6_port;
    EXPECT_EQ(port, 0);
  }
}

}  // namespace
}  // namespace proto
