#include "common/protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace proto {
namespace {

TEST(ControlMessage, ByteImagesOnTheWire) {
  struct Case {
    const char* name;
    uint8_t code;
    int32_t value;
    CtrlBytes wire;
  };
  const Case cases[] = {
      {"echo probe", ECHO_PROBE, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"spacing 500 ms", SET_TRAIN_SPACING, 500, {0x00, 0x01, 0xF4, 0x09, 0, 0, 0, 0}},
      {"send train id 1", SEND_TRAIN, 1, {0x00, 0x00, 0x01, 0x07, 0, 0, 0, 0}},
      {"train sent", TRAIN_SENT, 0, {0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0}},
      {"ack", ACK, 0, {0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0}},
      {"neg ack", NEG_ACK, 0, {0x00, 0x00, 0x00, 0x11, 0, 0, 0, 0}},
      {"largest value", SET_TRAIN_LEN, MAX_CTRL_VALUE, {0x7F, 0xFF, 0xFF, 0x01, 0, 0, 0, 0}},
      {"negative value keeps 24 bits", SET_TRAIN_LEN, -1, {0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t word = make_ctrl_word(c.code, c.value);
    EXPECT_EQ(encode_ctrl(word), c.wire);
    EXPECT_EQ(decode_ctrl(c.wire), word);
    EXPECT_EQ(ctrl_code(word), c.code);
    EXPECT_EQ(ctrl_value(word), c.value);
  }
}

TEST(ControlMessage, DecodingIgnoresBytesFourToSeven) {
  const CtrlBytes wire{0x00, 0x00, 0x00, 0x10, 0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(decode_ctrl(wire), 16u);
}

TEST(ControlMessage, FailedReadSplitsIntoCode255AndValueMinusOne) {
  const uint32_t failed = 0xFFFFFFFFu;
  EXPECT_EQ(ctrl_code(failed), 255);
  EXPECT_EQ(ctrl_value(failed), -1);
}

TEST(ProbeHeader, FieldsAtTheirOffsets) {
  std::array<uint8_t, 20> packet{};
  put_be32(packet, PACKET_INDEX_OFFSET, 3);
  put_be32(packet, TRAIN_SEQ_OFFSET, 0x01020304);
  put_be32(packet, TRAIN_ID_OFFSET, 0xA0B0C0D0);
  const std::array<uint8_t, 20> wire{0, 0, 0, 3, 0, 0, 0, 0, 1, 2, 3, 4,
                                     0, 0, 0, 0, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(packet, wire);
  ProbeHeader header;
  ASSERT_TRUE(read_probe_header(wire, header));
  EXPECT_EQ(header.packet_index, 3u);
  EXPECT_EQ(header.train_seq, 0x01020304u);
  EXPECT_EQ(header.train_id, 0xA0B0C0D0u);
}

TEST(ProbeHeader, ShortDatagramIsRefused) {
  const std::array<uint8_t, 19> wire{0, 0, 0, 7};
  ProbeHeader header{5, 6, 7};
  EXPECT_FALSE(read_probe_header(wire, header));
  EXPECT_EQ(header.packet_index, 5u);
}

TEST(TimeDiff, ExactMicroseconds) {
  struct Case {
    const char* name;
    Timestamp t1;
    Timestamp t2;
    double expected;
  };
  constexpr Case cases[] = {
      {"across a second", {10, 999999}, {11, 1}, 2.0},
      {"equal", {5, 5}, {5, 5}, 0.0},
      {"t2 earlier is negative", {11, 1}, {10, 999999}, -2.0},
      // Beyond 2^53 microseconds a double of the seconds alone would lose
      // the microseconds; the integer difference keeps them.
      {"large epochs", {4000000000LL, 1}, {4000000000LL, 2}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(time_diff_usec(c.t1, c.t2), c.expected);
  }
}

}  // namespace
}  // namespace proto
