/*
 * Two tables of cases drive the tests: one goes through parse_allow_rule alone, the other through
 * parse_allow_rule and then is_allowed. The matching rows build their lists with the real parser,
 * so a parsing mistake can fail both tests. Rows share no state, since a new rule or list is made
 * for each.
 */
#include "sender/allow_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"

namespace snd {
namespace {

using proto::test::address_of;

TEST(AllowList, ParsesNetworksOfBothFamilies) {
  struct Case {
    const char* text;
    bool ok;
    int family;
    int prefix_bits;
  };
  // A mapped network drops the 96 bits of the mapping prefix: /112 becomes 112 - 96 = 16 and /96
  // becomes 0, both as AF_INET.
  const Case cases[] = {
      {"10.0.0.0/8", true, AF_INET, 8},
      {"192.0.2.7", true, AF_INET, 32},
      {"0.0.0.0/0", true, AF_INET, 0},
      {"2001:db8::/32", true, AF_INET6, 32},
      {"::1", true, AF_INET6, 128},
      {"::ffff:10.1.0.0/112", true, AF_INET, 16},
      {"::ffff:0:0/96", true, AF_INET, 0},
      {"10.0.0.0/33", false, 0, 0},
      {"2001:db8::/129", false, 0, 0},
      {"10.0.0.0/", false, 0, 0},
      {"10.0.0.0/-1", false, 0, 0},
      {"10.0.0.0/8x", false, 0, 0},
      {"10.0.0/8", false, 0, 0},
      {"localhost", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AllowRule rule;
    EXPECT_EQ(parse_allow_rule(c.text, rule), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(rule.family, c.family);
    EXPECT_EQ(rule.prefix_bits, c.prefix_bits);
  }
}

TEST(AllowList, MatchesPeersByPrefix) {
  struct Case {
    std::vector<const char*> rules;
    const char* peer;
    bool allowed;
  };
  // The /25 rows turn on the top bit of the last byte: 200 (11001000) shares it with 128
  // (10000000), 100 (01100100) does not.
  const Case cases[] = {
      {{}, "198.51.100.1", true},
      {{}, "2001:db8::1", true},
      {{"10.0.0.0/8"}, "10.255.1.2", true},
      {{"10.0.0.0/8"}, "11.0.0.1", false},
      // An IPv4 client through the dual-stack listener.
      {{"10.0.0.0/8"}, "::ffff:10.9.9.9", true},
      {{"::ffff:10.0.0.0/104"}, "10.9.9.9", true},
      {{"10.0.0.0/8"}, "2001:db8::1", false},
      {{"2001:db8::/32"}, "2001:db8:ffff::1", true},
      {{"2001:db8::/32"}, "2001:db9::1", false},
      // A prefix that ends inside a byte.
      {{"192.0.2.128/25"}, "192.0.2.200", true},
      {{"192.0.2.128/25"}, "192.0.2.100", false},
      {{"192.0.2.7"}, "192.0.2.7", true},
      {{"192.0.2.7"}, "192.0.2.8", false},
      {{"0.0.0.0/0"}, "203.0.113.1", true},
      {{"0.0.0.0/0"}, "::1", false},
      {{"127.0.0.1", "::1"}, "::1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    AllowList list;
    for (const char* r : c.rules) {
      // The text is parsed into the first free slot, which counts only after success; a failure
      // ends the test, as the list would lack a rule.
      ASSERT_TRUE(parse_allow_rule(r, list.rules[list.count])) << r;
      ++list.count;
    }
    EXPECT_EQ(is_allowed(list, address_of(c.peer)), c.allowed);
  }
}

}  // namespace
}  // namespace snd
