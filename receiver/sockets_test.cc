#include "receiver/sockets.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace rcv {
namespace {

TEST(ConnectFailure, SaysWhatFailedAndWhatToDo) {
  struct Case {
    const char* name;
    const char* sender;   // as typed after -s
    const char* address;  // the address tried
    int error;
    bool v6;
    const char* expected;  // after the error text, or the whole line
  };
  constexpr Case cases[] = {
      {"refused", "10.0.0.2", "10.0.0.2", ECONNREFUSED, false,
       " (is vantorel_snd running there?)"},
      {"a name says its address", "snd.example", "2001:db8::5", ECONNREFUSED,
       true, " (is vantorel_snd running there?)"},
      // The failures of this host's own: no address of the family to
      // connect from, no route, no such family at all.
      {"no IPv6 address", "::1", "::1", EADDRNOTAVAIL, true,
       " (this host has no IPv6 address to connect from)"},
      {"no IPv4 address", "10.0.0.2", "10.0.0.2", EADDRNOTAVAIL, false,
       " (this host has no address to connect from)"},
      {"no IPv6 route", "2001:db8::5", "2001:db8::5", ENETUNREACH, true,
       " (this host has no IPv6 route to the sender)"},
      {"no route", "10.0.0.2", "10.0.0.2", ENETUNREACH, false,
       " (this host has no route to the sender)"},
      {"no IPv6 at all", "::1", "::1", EAFNOSUPPORT, true,
       " (this host has no IPv6)"},
      // The path's failures.
      {"timed out", "10.0.0.2", "10.0.0.2", ETIMEDOUT, false,
       " (is TCP port 48699 blocked between the hosts?)"},
      {"host unreachable", "10.0.0.2", "10.0.0.2", EHOSTUNREACH, false,
       " (is the sender's address right and its host up?)"},
      // Nothing useful to add: the error alone.
      {"other", "10.0.0.2", "10.0.0.2", EPERM, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<char, 512> text{};
    format_connect_failure(c.sender, c.address, c.error, c.v6, text);
    const bool same = strcmp(c.sender, c.address) == 0;
    const std::string expected = std::string("cannot connect to ") + c.sender +
                                 (same ? "" : std::string(" at ") + c.address) +
                                 " port 48699: " + strerror(c.error) +
                                 c.expected;
    EXPECT_EQ(std::string(text.data()), expected);
  }
}

TEST(ConnectFailure, ALongNameIsCutNotOverrun) {
  const std::string name(300, 'h');
  std::array<char, 64> text{};
  text.fill('x');
  format_connect_failure(name.c_str(), "10.0.0.2", ECONNREFUSED, false,
                         std::span<char>(text.data(), 32));
  EXPECT_EQ(strlen(text.data()), 31u);
  EXPECT_EQ(text[32], 'x');
}

}  // namespace
}  // namespace rcv
