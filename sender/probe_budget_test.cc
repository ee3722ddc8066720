#include "sender/probe_budget.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "common/protocol.h"
#include "common/test_util.h"

namespace snd {
namespace {

constexpr int64_t SEC = 1000000;

using proto::test::address_of;

struct Train {
  int32_t packets;
  int32_t size_bytes;
};

// Sends count transmissions of the train, each as soon as the budget lets
// it leave and at least gap_usec after the previous one, as long as the
// allowance holds. Returns the number sent; now ends at the last one.
int send_all(ProbeBudget& budget, int64_t& now, int count, Train t,
             int64_t gap_usec, int64_t& waited_usec) {
  waited_usec = 0;
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) now += gap_usec;
    const int64_t wait = budget_wait_usec(budget, now, t.packets, t.size_bytes);
    EXPECT_GE(wait, 0);
    waited_usec += wait;
    now += wait;
    if (!allowance_holds(budget, now, t.packets, t.size_bytes)) break;
    spend_budget(budget, now, t.packets, t.size_bytes);
    ++sent;
  }
  return sent;
}

TEST(ProbeBudget, RealRunsNeverWait) {
  // What vantorel_rcv orders: its heaviest stage, and a timed run at
  // 1 Gbit/s under the default 5% load bound (6.25 MB/s on average), in
  // trains of its largest and of its smallest packets.
  const double timed_rate = 1e9 / 8 * 0.05;
  struct Case {
    const char* name;
    Train train;
    int64_t gap_usec;
    int count;
  };
  const Case cases[] = {
      {"coalescence trains of the largest packets every 500 ms",
       {201, proto::MAX_PROBE_BYTES},
       SEC / 2,
       1200},
      {"timed run, longest trains at the load bound",
       {49, 16384},
       static_cast<int64_t>(costed_bytes(49, 16384) / timed_rate * 1e6) + 1,
       2000},
      {"timed run, pairs of the smallest packets at the load bound",
       {3, 548},
       static_cast<int64_t>(costed_bytes(3, 548) / timed_rate * 1e6) + 1,
       100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeBudget budget = full_budget(DEFAULT_MAX_RATE_MBIT, 7 * SEC);
    start_client(budget, address_of("192.0.2.7"), 7 * SEC);
    int64_t now = 7 * SEC;
    int64_t waited = 0;
    EXPECT_EQ(send_all(budget, now, c.count, c.train, c.gap_usec, waited),
              c.count);
    EXPECT_EQ(waited, 0);
  }
}

TEST(ProbeBudget, BurstsAreHeldToTheRateOverEveryStretch) {
  struct Case {
    const char* name;
    double max_rate_mbit;
    Train train;
    int count;
  };
  const Case cases[] = {
      // SEND_TRAIN and 30 NEG_ACKs in one write, spacing 0.
      {"longest trains of the largest packets", 64, {201, 16384}, 31},
      {"pairs of the largest packets", 64, {3, 16384}, 5000},
      // Tiny packets cost as much as the smallest real one.
      {"single bare headers", 64, {1, 20}, 40000},
      {"a low --max-rate", 2, {201, 16384}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeBudget budget = full_budget(c.max_rate_mbit, 0);
    int64_t now = 0;
    int64_t waited = 0;
    ASSERT_EQ(send_all(budget, now, c.count, c.train, 0, waited), c.count);
    const double sec = static_cast<double>(now) / SEC;
    const double bytes =
        c.count * costed_bytes(c.train.packets, c.train.size_bytes);
    const double rate = c.max_rate_mbit * 1e6 / 8;
    // The burst at once, then no more than the rate.
    EXPECT_LE(bytes, budget.burst + rate * sec + 1.0);
    // And not much less: the bound does not starve what it lets through.
    EXPECT_GE(bytes, rate * sec);
    EXPECT_GT(waited, 0);
  }
}

TEST(ProbeBudget, TheBurstHoldsAtLeastOneLongestTrain) {
  for (double mbit : {1.0, 10.0, 64.0, 1000.0}) {
    SCOPED_TRACE(mbit);
    const ProbeBudget budget = full_budget(mbit, 0);
    EXPECT_GE(budget.burst, largest_transmission_bytes());
    EXPECT_GE(budget.burst, mbit * 1e6 / 8);
    // A wait is finite: the rate alone refills a whole longest train.
    EXPECT_LE(budget_wait_usec(budget, 0, 100000, 16384),
              static_cast<int64_t>(budget.burst / budget.rate * 1e6) + 1);
  }
}

TEST(ProbeBudget, ReconnectingFindsTheBudgetAsItWasLeft) {
  // A client that draws one longest train per connection: the budget is
  // the process's, so each new connection starts where the last ended.
  ProbeBudget budget = full_budget(DEFAULT_MAX_RATE_MBIT, 0);
  const proto::SocketAddress client = address_of("198.51.100.4");
  int64_t now = 0;
  double bytes = 0;
  for (int connection = 0; connection < 300; ++connection) {
    start_client(budget, client, now);
    now += budget_wait_usec(budget, now, 201, 16384);
    spend_budget(budget, now, 201, 16384);
    bytes += costed_bytes(201, 16384);
    now += 1000;  // the reconnect
  }
  const double sec = static_cast<double>(now) / SEC;
  EXPECT_LE(bytes, budget.burst + budget.rate * sec + 1.0);
}

TEST(ProbeBudget, AllowancePerClientAddress) {
  const Train longest{201, 16384};
  const double per_train = costed_bytes(longest.packets, longest.size_bytes);
  const int trains_in_allowance =
      static_cast<int>(CLIENT_ALLOWANCE_BYTES / per_train);
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool shares;  // the second address draws on the first one's allowance
  };
  const Case cases[] = {
      {"the same IPv4 address", "203.0.113.9", "203.0.113.9", true},
      {"an IPv4-mapped address is the IPv4 one", "203.0.113.9",
       "::ffff:203.0.113.9", true},
      {"another IPv4 address", "203.0.113.9", "203.0.113.10", false},
      {"the same IPv6 /64", "2001:db8:1:2::1", "2001:db8:1:2:ffff::7", true},
      {"another IPv6 /64", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rate high enough that only the allowance counts.
    ProbeBudget budget = full_budget(1e6, 0);
    int64_t now = 0;
    int64_t waited = 0;
    start_client(budget, address_of(c.first), now);
    EXPECT_EQ(
        send_all(budget, now, trains_in_allowance + 10, longest, 0, waited),
        trains_in_allowance);
    start_client(budget, address_of(c.second), now);
    EXPECT_EQ(allowance_holds(budget, now, longest.packets, longest.size_bytes),
              !c.shares);
    // An hour later the whole allowance is back, and no more.
    const int64_t later = now + 2 * 3600 * SEC;
    start_client(budget, address_of(c.first), later);
    now = later;
    EXPECT_EQ(
        send_all(budget, now, trains_in_allowance + 10, longest, 0, waited),
        trains_in_allowance);
  }
}

TEST(ProbeBudget, TheTableOfAddressesIsBoundedAndForgetsTheLeastSpent) {
  ProbeBudget budget = full_budget(1e6, 0);
  // The first client spends almost all; then the table fills with
  // clients that spend little.
  start_client(budget, address_of("10.0.0.1"), 0);
  spend_budget(budget, 0, 1, static_cast<int32_t>(16384));
  const double big = CLIENT_ALLOWANCE_BYTES - 1e6;
  budget.clients[budget.current].bytes -= big;
  for (int i = 2; i <= MAX_TRACKED_CLIENTS + 50; ++i) {
    const std::string a =
        "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    start_client(budget, address_of(a.c_str()), 0);
    spend_budget(budget, 0, 1, 548);
  }
  EXPECT_EQ(budget.client_count, MAX_TRACKED_CLIENTS);
  // The heavy client is still remembered: it gets no fresh allowance.
  start_client(budget, address_of("10.0.0.1"), 0);
  EXPECT_FALSE(allowance_holds(budget, 0, 201, 16384));
}

}  // namespace
}  // namespace snd
