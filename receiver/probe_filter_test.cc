/*
 * Checks the probe filter piece by piece: the host and length test, the size rule that follows
 * control words, and the learning of the sender's port. Addresses are built from text in the form
 * a receive call delivers, so IPv4, IPv6 and IPv4-mapped peers take the same path as real
 * datagrams. Each test builds its own ProbeFilter and leaves the global probe_filter alone, so the
 * order of the tests does not matter.
 */
#include "receiver/probe_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "common/address.h"
#include "common/protocol.h"

namespace rcv {
namespace {

// The address as a receive call fills it in: IPv4 for a dotted text, IPv6
// (IPv4-mapped ones included) otherwise.
sockaddr_storage address(const char* text, uint16_t port) {
  sockaddr_storage a{};
  if (strchr(text, ':') == nullptr) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    // Stored in network order because port_of converts back with ntohs; a learnt port then
    // compares equal to the plain number in the test.
    v4.sin_port = htons(port);
    inet_pton(AF_INET, text, &v4.sin_addr);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &v6.sin6_addr);
  }
  return a;
}

// The exact structure size of the family is the least that same_host and port_of accept before
// they read an address or a port.
socklen_t length_of(const sockaddr_storage& a) {
  return a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

ProbeFilter filter_for(const char* sender, int32_t size) {
  ProbeFilter filter;
  const sockaddr_storage a = address(sender, 48699);
  // The source is unmapped here just as is_sender_probe unmaps the datagram's address, since
  // same_host compares families first. The port given to the source plays no part in that
  // comparison.
  filter.source = proto::unmap_ipv4(
      proto::socket_address(reinterpret_cast<const sockaddr*>(&a), length_of(a)));
  filter.packet_size = size;
  return filter;
}

TEST(ProbeFilter, OnlyTheSendersDatagramsOfTheOrderedSize) {
  struct Case {
    const char* name;
    const char* sender;
    const char* from;
    uint16_t port;
    size_t length;
    bool accepted;
  };
  // The ordered size is 1472 in every row, and the length must equal it: 20 and 1473 both fail. In
  // the dual-stack rows the source is plain IPv4 and the datagram's address AF_INET6; without the
  // unmapping in is_sender_probe the family test would refuse the sender too.
  const Case cases[] = {
      {"the sender, any port, ordered size", "192.0.2.7", "192.0.2.7", 40001,
       1472, true},
      {"another source port of the sender", "192.0.2.7", "192.0.2.7", 9, 1472,
       true},
      {"a third host", "192.0.2.7", "192.0.2.8", 40001, 1472, false},
      {"the sender, a header alone", "192.0.2.7", "192.0.2.7", 40001, 20,
       false},
      {"the sender, one byte too many", "192.0.2.7", "192.0.2.7", 40001, 1473,
       false},
      {"the sender through a dual-stack socket", "192.0.2.7",
       "::ffff:192.0.2.7", 40001, 1472, true},
      {"a third host through a dual-stack socket", "192.0.2.7",
       "::ffff:192.0.2.8", 40001, 1472, false},
      {"an IPv6 sender", "2001:db8::7", "2001:db8::7", 40001, 1472, true},
      {"a third IPv6 host", "2001:db8::7", "2001:db8::8", 40001, 1472, false},
      {"the other family", "2001:db8::7", "192.0.2.7", 40001, 1472, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sockaddr_storage from = address(c.from, c.port);
    EXPECT_EQ(is_sender_probe(filter_for(c.sender, 1472), from,
                              length_of(from), c.length),
              c.accepted);
  }
  // A receive call that gave no address names no sender.
  EXPECT_FALSE(is_sender_probe(filter_for("192.0.2.7", 1472),
                               address("192.0.2.7", 1), 0, 1472));
}

TEST(ProbeFilter, BeforeTheConnectionAndTheFirstSizeAnythingPasses) {
  // An empty source skips the host test and a size of 0 skips the length test, so three bytes from
  // an unrelated host pass.
  const ProbeFilter filter;
  const sockaddr_storage from = address("198.51.100.1", 1);
  EXPECT_TRUE(is_sender_probe(filter, from, length_of(from), 3));
}

TEST(ProbeFilter, TheSizeFollowsEveryPacketSizeOrder) {
  struct Case {
    const char* name;
    uint32_t word;
    int32_t size;  // the filter's size after the word, from 1000
  };
  // The upper bound is inclusive: 1500 is MAX_CHECKED_PROBE_BYTES itself and is kept, while 1501
  // gives 0, which switches the length test off. The MAX_PACKET_SIZE row carries a usable size, so
  // it shows that the code of the word decides before its value is looked at.
  const Case cases[] = {
      {"a new size", proto::make_ctrl_word(proto::SET_PACKET_SIZE, 572), 572},
      {"the largest that one read holds",
       proto::make_ctrl_word(proto::SET_PACKET_SIZE, 1500), 1500},
      // Read truncated: the length is not checked.
      {"one byte more", proto::make_ctrl_word(proto::SET_PACKET_SIZE, 1501), 0},
      {"the largest probe",
       proto::make_ctrl_word(proto::SET_PACKET_SIZE, 16384), 0},
      {"other orders leave it", proto::make_ctrl_word(proto::SET_TRAIN_LEN, 50),
       1000},
      {"the maximum size is no order to send it",
       proto::make_ctrl_word(proto::MAX_PACKET_SIZE, 1472), 1000},
      // The sender decides what it sends for these: any length passes.
      {"below the header", proto::make_ctrl_word(proto::SET_PACKET_SIZE, 5), 0},
      {"above the largest",
       proto::make_ctrl_word(proto::SET_PACKET_SIZE, 20000), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeFilter filter;
    // No row with SET_PACKET_SIZE expects 1000, so an ignored order (still 1000) can be told from
    // one that clears the size (0) or sets it (572).
    filter.packet_size = 1000;
    note_order(filter, c.word);
    EXPECT_EQ(filter.packet_size, c.size);
  }
}

TEST(ProbeFilter, TheFirstPacketZeroOfTheRunTellsTheSendersProbePort) {
  // Each step: a datagram from `port`, learn set when it is the first
  // packet 0 of the run, and whether it counts as the sender's.
  struct Step {
    const char* address;
    uint16_t port;
    bool learn;
    bool from_sender;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint16_t learnt;
  };
  // In the second case the first step stores 40000, the next matches it and 40001 is refused. In
  // the third, learn is set again, but a port is already known, so 40001 is only compared and
  // 40000 stays.
  const Case cases[] = {
      {"any port before the first packet 0",
       {{"192.0.2.7", 40000, false, true}, {"192.0.2.7", 40001, false, true}},
       0},
      {"the port of the first packet 0, then that port alone",
       {{"192.0.2.7", 40000, true, true},
        {"192.0.2.7", 40000, false, true},
        {"192.0.2.7", 40001, false, false}},
       40000},
      {"a later packet 0 from elsewhere does not move it",
       {{"192.0.2.7", 40000, true, true}, {"192.0.2.7", 40001, true, false}},
       40000},
      {"IPv6 ports too",
       {{"2001:db8::7", 50000, true, true},
        {"2001:db8::7", 50001, false, false}},
       50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One filter lasts through all steps of a case, because the port learnt in one step decides
    // the answers of the next ones.
    ProbeFilter filter;
    for (const Step& step : c.steps) {
      const sockaddr_storage from = address(step.address, step.port);
      EXPECT_EQ(from_sender_port(filter, from, length_of(from), step.learn),
                step.from_sender);
    }
    EXPECT_EQ(filter.probe_port, c.learnt);
  }
}

}  // namespace
}  // namespace rcv
