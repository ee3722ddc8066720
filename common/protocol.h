// The wire contract between vantorel_rcv and vantorel_snd: ports, control
// codes, the 8-byte control message and the probe packet header.
#ifndef VANTOREL_COMMON_PROTOCOL_H_
#define VANTOREL_COMMON_PROTOCOL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace proto {

// The sender listens here for the receiver's control connection.
constexpr uint16_t CONTROL_PORT = 48699;
// The receiver binds here; every probe packet goes to this port.
constexpr uint16_t PROBE_PORT = 48698;

// Control codes (the low byte of a control word).
constexpr uint8_t ECHO_PROBE = 0;
constexpr uint8_t SET_TRAIN_LEN = 1;
constexpr uint8_t SET_NUM_TRAINS = 2;
constexpr uint8_t TERMINATE = 3;
constexpr uint8_t ACK = 4;
constexpr uint8_t SET_PACKET_SIZE = 5;
constexpr uint8_t MAX_PACKET_SIZE = 6;
constexpr uint8_t SEND_TRAIN = 7;
constexpr uint8_t CONTINUE_ROUND = 8;
constexpr uint8_t SET_TRAIN_SPACING = 9;
constexpr uint8_t TRAIN_SENT = 16;
constexpr uint8_t NEG_ACK = 17;

// Size of one control message on the wire.
constexpr size_t CTRL_MSG_BYTES = 8;
// Largest value a writer puts into the 24-bit value field.
constexpr int32_t MAX_CTRL_VALUE = 8388607;

// Probe packet limits, in UDP payload bytes.
constexpr int32_t PROBE_HEADER_BYTES = 20;
constexpr int32_t MAX_PROBE_BYTES = 16384;
// IPv4 and UDP headers, added wherever bits on the path are meant.
constexpr int32_t IP_UDP_HEADER_BYTES = 28;

// Byte offsets of the probe header fields (all 32-bit big-endian).
constexpr size_t PACKET_INDEX_OFFSET = 0;
constexpr size_t TRAIN_SEQ_OFFSET = 8;
constexpr size_t TRAIN_ID_OFFSET = 16;

using CtrlBytes = std::array<uint8_t, CTRL_MSG_BYTES>;

// One time-of-day reading: both fields signed 64-bit, usec in 0..999999.
struct Timestamp {
  int64_t sec = 0;
  int64_t usec = 0;
};

// The header fields of one probe packet.
struct ProbeHeader {
  uint32_t packet_index = 0;  // position in the train, 0..N
  uint32_t train_seq = 0;     // sender's transmission count in the run
  uint32_t train_id = 0;      // value of the SEND_TRAIN that asked for it
};

// Builds the control word W = (value << 8) | code. value is taken modulo
// 2^24, so a negative value keeps its 24-bit two's complement image.
constexpr uint32_t make_ctrl_word(uint8_t code, int32_t value) {
  return (static_cast<uint32_t>(value) << 8) | code;
}

// The code of a control word (W AND 0xFF).
constexpr uint8_t ctrl_code(uint32_t word) {
  return static_cast<uint8_t>(word & 0xFFu);
}

// The value of a control word as the sender decodes it: an arithmetic
// shift, so bit 23 is the sign (FF FF FF 01 is code 1 with value -1).
constexpr int32_t ctrl_value(uint32_t word) {
  return static_cast<int32_t>(word) >> 8;
}

// Writes W big-endian into bytes 0..3 and zero into bytes 4..7.
CtrlBytes encode_ctrl(uint32_t word);

// Reads bytes 0..3 as a big-endian word; bytes 4..7 are never looked at.
uint32_t decode_ctrl(std::span<const uint8_t, CTRL_MSG_BYTES> bytes);

// Writes a 32-bit big-endian word at buf[offset..offset+3]; the caller
// guarantees the room.
void put_be32(std::span<uint8_t> buf, size_t offset, uint32_t word);

// Reads a 32-bit big-endian word at buf[offset..offset+3]; the caller
// guarantees the bytes exist.
uint32_t get_be32(std::span<const uint8_t> buf, size_t offset);

// Reads the probe header. Returns false, leaving header untouched, when the
// datagram is shorter than the 20-byte header.
bool read_probe_header(std::span<const uint8_t> datagram, ProbeHeader& header);

// t2 - t1 in microseconds, computed exactly in 64-bit integers and
// converted to double once.
double time_diff_usec(const Timestamp& t1, const Timestamp& t2);

// The time of day as (seconds, microseconds).
Timestamp time_of_day();

}  // namespace proto

#endif  // VANTOREL_COMMON_PROTOCOL_H_
