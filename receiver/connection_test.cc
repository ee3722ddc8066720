/*
 * Checks the round-trip average on fixed samples, with no socket involved, and the sender lookup,
 * which asks the system's resolver.
 */
#include "receiver/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace rcv {
namespace {

TEST(AverageRtt, NineCountedExchanges) {
  struct Case {
    const char* name;
    int32_t usec[9];
    double expected_ms;
  };
  // Each expected value is the sum over 9000.0, which averages nine samples and turns microseconds
  // into milliseconds at once: the uneven row sums to 4500, giving 0.5.
  constexpr Case cases[] = {
      {"nine of 1000 us", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
       1.0},
      {"uneven", {100, 200, 300, 400, 500, 600, 700, 800, 900}, 0.5},
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    // Puts the case name into a failure message.
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(average_rtt_ms(c.usec), c.expected_ms);
  }
}

TEST(ResolveSender, NamesAndDottedAddresses) {
  in_addr address{};
  ASSERT_TRUE(resolve_sender("127.0.0.1", address));
  EXPECT_EQ(ntohl(address.s_addr), INADDR_LOOPBACK);
  ASSERT_TRUE(resolve_sender("localhost", address));
  EXPECT_EQ(ntohl(address.s_addr) >> 24, 127u);
  // A dotted address that nothing can name is still an address to use.
  ASSERT_TRUE(resolve_sender("192.0.2.77", address));
  EXPECT_EQ(ntohl(address.s_addr), 0xC000024Du);
  EXPECT_FALSE(resolve_sender("no-such-host.invalid", address));
}

}  // namespace
}  // namespace rcv
